// The character card of one row: name, row number, picture and the sheet's detail columns
// with their labels and links. Never fails; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "query/records.h"
#include "sheet/snapshot.h"

namespace glimro::query {

// The name of the row at index: its column B text as stored, or "名称未設定" when that is
// empty. A view into the snapshot.
std::string_view characterName(const sheet::snapshot& snap, std::size_t index);

// The card of the row at index (a valid index into snap.rows()), showing id as its number.
// (Named characterCard because the record is character.)
character characterCard(const sheet::snapshot& snap, std::size_t index, std::int64_t id);

// The card of the row at index showing the row's own number from column A, as every answer
// shows it.
character rowCard(const sheet::snapshot& snap, std::size_t index);

}  // namespace glimro::query
