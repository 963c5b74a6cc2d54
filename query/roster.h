// The roster of a selection: who is in it, in its order, with the numbers to look each one
// up by. A view of the snapshot and the selection it came from, which must outlive it. Never
// fails; pure, so any thread may make one over a snapshot it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "query/records.h"
#include "query/select_query.h"
#include "sheet/snapshot.h"

namespace glimro::query {

// One row of a roster.
struct rosterEntry {
  std::int64_t ID = 0;        // the row's own number from column A
  std::int64_t Position = 0;  // its number in a filtered selection (1…n); 0 when unfiltered
  std::string_view Name;      // column B, or "名称未設定" when empty; a view into the snapshot
  bool operator==(const rosterEntry&) const = default;
};

struct roster {
  metadata Metadata;  // the summary of the same selection
  bool Filtered = false;
  // Row indexes in selection order: filtered, the rows of positions 1…n; unfiltered, every
  // row by number, the rows of one number in sheet order (as a search of it shows them).
  std::vector<std::uint32_t> Rows;
};

// The roster of sel over snap: holds only row indexes, so that an answer can be written from
// it entry by entry.
roster rosterOf(const sheet::snapshot& snap, const selection& sel);

// The k-th entry of r (k < r.Rows.size()), over the snapshot r was made from.
rosterEntry rosterEntryAt(const sheet::snapshot& snap, const roster& r, std::size_t k);

}  // namespace glimro::query
