// Selection: narrows a loaded snapshot by gender and owned device and numbers the matching
// rows. The selection is a value of its own beside the snapshot it was made from; search and
// metadata take both. Fails only when its context ends or the sheet offers too many devices;
// pure otherwise, so any thread may call it on a snapshot it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "query/query_options.h"
#include "sheet/snapshot.h"

namespace glimro::query {

// The query state of one selection over one snapshot.
struct selection {
  queryOptions Options;   // the conditions exactly as passed
  bool Filtered = false;  // a gender or a device condition is set
  // Filtered: the row index of each position 1…n at [position − 1]. Unfiltered: empty, as
  // numbers are then looked up in the snapshot's ByID.
  std::vector<std::uint32_t> Positions;
  std::int64_t MatchedCount = 0;           // rows that satisfy the conditions
  std::vector<std::string> DeviceOptions;  // distinct owned devices of the main sheet, sorted
  bool DeviceMissing = false;              // the device condition names no device of the sheet
};

// The most distinct devices a sheet may offer, and the most bytes their names may take
// together. A real sheet has a handful of short names, and every answer carries the whole
// list (a select menu in the page): a thousand names leave a hundred times the room a growing
// sheet needs, and 256 KiB a thousand names of 80 characters, while keeping the list out of
// the way of the answers.
inline constexpr std::size_t kMaxDeviceOptions = 1000;
inline constexpr std::size_t kMaxDeviceListBytes = 256 * 1024;
// The refusal of a sheet whose device list passes either bound.
inline constexpr std::string_view kTooManyDevices = "所持デバイスの一覧が上限を超えています。";
// The failure of a selection whose context ended: nobody waits for its answer any more.
inline constexpr std::string_view kSelectionCancelled = "検索を中止しました。";

// The selection for (sheetName, gender, device) over snap, where sheetName names the sheet that
// snap was read from. Without a condition a number means the sheet's own number; with one, the
// matching rows are ordered by number, then sheet row, and numbered 1…n. The device list comes
// from every row of the main sheet, whatever the conditions. Sheet texts are trimmed before
// comparing; the arguments are compared as given. Looks at ctx every few thousand rows and
// fails with kSelectionCancelled (errorKind::cancelled) once it has ended; fails with
// kTooManyDevices once the sheet's devices pass kMaxDeviceOptions or kMaxDeviceListBytes.
result<selection> selectQuery(const context& ctx, const sheet::snapshot& snap,
                              std::string_view sheetName, std::string_view gender,
                              std::string_view device);
// The same under a context that never ends.
result<selection> selectQuery(const sheet::snapshot& snap, std::string_view sheetName,
                              std::string_view gender, std::string_view device);

// Faces of a die over a selection: MatchedCount when filtered, else the snapshot's MaxID.
std::int64_t diceSides(const sheet::snapshot& snap, const selection& sel);

// The rows that a number names: the snapshot's rows with that number when unfiltered, the
// row at that position when filtered. Empty when it names none.
std::span<const std::uint32_t> target(const sheet::snapshot& snap, const selection& sel,
                                      std::int64_t id);

}  // namespace glimro::query
