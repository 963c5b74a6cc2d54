// Search by number and the dice roll over one selection of a snapshot, as the rows they name.
// searchRows never fails; rollRows reports the first failing check or the face function's
// error. Pure apart from the face function; the answer views the calling request's snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "query/records.h"
#include "query/request_item.h"
#include "query/select_query.h"
#include "sheet/snapshot.h"

namespace glimro::query {

// The messages of a roll that cannot be made or whose die misbehaved.
inline constexpr std::string_view kDeviceNotFound =
    "選択した所持デバイスが見つかりません。データを再確認し、選び直してください。";
inline constexpr std::string_view kNoMatch = "条件に一致するデータがありません。";
inline constexpr std::string_view kNoValidNumber = "A列に有効な番号がありません。";
inline constexpr std::string_view kFaceOutOfRange = "ダイスの抽選結果が範囲外です。";

// Given n faces, a number meant to lie in 1…n, or an error.
using faceFunction = std::function<result<std::int64_t>(std::int64_t)>;

// One group per item, in the given order, with the rows the item's number names in the
// selection (in sheet order; none when it names no row). No card is made: the answer views
// snap and sel.
resultRows searchRows(const sheet::snapshot& snap, const selection& sel,
                      std::span<const requestItem> items, bool rolled);

// Draws count dice of diceSides faces with face and gives the rows of the numbers drawn,
// slot i for die i. Refuses a missing device, an empty filtered selection and a sheet without
// numbers, in that order; a failing or out-of-range die ends the whole roll.
result<resultRows> rollRows(const sheet::snapshot& snap, const selection& sel, std::int64_t count,
                            const faceFunction& face);

}  // namespace glimro::query
