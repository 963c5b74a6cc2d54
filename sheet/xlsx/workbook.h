// The workbook reader: one known sheet of a downloaded XLSX workbook into a loaded
// snapshot. Failures are values: the reader's own Japanese sentences, or the texts of the
// ZIP and XML readers passed on unchanged. Any number of reads may run at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "sheet/snapshot.h"

namespace glimro::sheet {

class zipInflateAhead;

// Workbooks larger than this many bytes are refused before they are opened.
inline constexpr std::size_t kMaxWorkbookBytes = 33'554'432;
// Bound on the declared uncompressed size of one member and of all members together.
inline constexpr std::uint64_t kMaxUnpackedBytes = 134'217'728;
// The XML reader sees at most this many decompressed bytes of one member.
inline constexpr std::uint64_t kMemberReadLimit = kMaxUnpackedBytes + 1;
// The failure of a read whose context ended: nobody waits for its answer any more.
inline constexpr std::string_view kReadCancelledMessage = "シートの読み込みを中止しました。";

// Reads the sheet `sheetName` (the main sheet when absent) of the workbook `bytes`, which
// the caller keeps. FetchedAt of the snapshot is `fetchedAt`. The read looks at `ctx`
// before each member and between pieces of a member, and fails with kReadCancelledMessage
// (of kind errorKind::cancelled)
// once it has ended.
// `ahead`, when given, holds members inflated while `bytes` arrived; the read takes from it
// only what it would make itself, so the result is the same.
result<snapshot> parseWorkbook(const context& ctx, std::string_view bytes,
                               std::chrono::system_clock::time_point fetchedAt,
                               std::optional<std::string_view> sheetName = {},
                               const zipInflateAhead* ahead = nullptr);
// The same read under a context that never ends.
result<snapshot> parseWorkbook(std::string_view bytes,
                               std::chrono::system_clock::time_point fetchedAt,
                               std::optional<std::string_view> sheetName = {});

}  // namespace glimro::sheet
