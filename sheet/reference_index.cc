/*
 * Keeps a flat vector in row, then column order with one entry per cell. The constructor
 * establishes both properties, and find's binary search depends on them and on the same cellBefore
 * ordering.
 */
#include "sheet/reference_index.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace glimro::sheet {
namespace {
bool cellBefore(const cellPosition& a, const cellPosition& b) {
  return a.Row != b.Row ? a.Row < b.Row : a.Column < b.Column;
}
}  // namespace

referenceIndex::referenceIndex(std::vector<entry> cells) : Entries(std::move(cells)) {
  auto before = [](const entry& a, const entry& b) { return cellBefore(a.Cell, b.Cell); };
  // The sort must be stable: equal cells keep their input order, which lets the later one win
  // below.
  if (!std::is_sorted(Entries.begin(), Entries.end(), before))
    std::stable_sort(Entries.begin(), Entries.end(), before);
  // Of equal cells, the last (the later in the sheet) stays.
  auto kept = Entries.begin();
  // Compacts in place: texts 5 and 7 at one cell, then 9 at the next, leave 7 and 9.
  for (auto it = Entries.begin(); it != Entries.end(); ++it) {
    if (std::next(it) != Entries.end() && std::next(it)->Cell == it->Cell) continue;
    *kept++ = *it;
  }
  Entries.erase(kept, Entries.end());
}

std::uint32_t referenceIndex::find(std::string_view address) const {
  std::optional<cellPosition> at = cellAddress(address);
  if (!at) return 0;
  auto it =
      std::lower_bound(Entries.begin(), Entries.end(), *at,
                       [](const entry& e, const cellPosition& p) { return cellBefore(e.Cell, p); });
  // lower_bound may stop at a later cell, hence the equality test.
  return it != Entries.end() && it->Cell == *at ? it->Text : 0;
}

}  // namespace glimro::sheet
