/*
 * Answers lookups over one loaded sheet by row and column, by number and by cell address. Cells
 * are stored as indexes into the text pool and resolved on request into views, which last only as
 * long as the sheet data. A snapshot without data gives empty results.
 */
#include "sheet/snapshot.h"

#include <algorithm>

namespace glimro::sheet {

idIndex::idIndex(std::vector<std::int64_t> numbers) {
  Rows.resize(numbers.size());
  for (std::size_t i = 0; i < Rows.size(); ++i) Rows[i] = static_cast<std::uint32_t>(i);
  if (std::is_sorted(numbers.begin(), numbers.end())) {
    Numbers = std::move(numbers);
  } else {
    // Stability keeps rows of equal number ascending, as find promises: numbers {7, 3, 7} give
    // Rows {1, 0, 2} and Numbers {3, 7, 7}, so Distinct becomes 2.
    std::stable_sort(Rows.begin(), Rows.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return numbers[a] < numbers[b]; });
    Numbers.resize(Rows.size());
    for (std::size_t i = 0; i < Rows.size(); ++i) Numbers[i] = numbers[Rows[i]];
  }
  for (std::size_t i = 0; i < Numbers.size(); ++i)
    if (i == 0 || Numbers[i] != Numbers[i - 1]) ++Distinct;
}

std::span<const std::uint32_t> idIndex::find(std::int64_t number) const {
  // Numbers and Rows run in parallel, so positions found in one cut the other: 7 in {3, 7, 7}
  // spans positions 1 to 3.
  auto [first, last] = std::equal_range(Numbers.begin(), Numbers.end(), number);
  return std::span<const std::uint32_t>(Rows).subspan(
      static_cast<std::size_t>(first - Numbers.begin()), static_cast<std::size_t>(last - first));
}

std::string_view snapshot::sourceName() const {
  return SheetName.empty() ? kMainSheet : std::string_view(SheetName);
}

std::span<const sheetRow> snapshot::rows() const {
  if (!Data) return {};
  return Data->Rows;
}

cell snapshot::at(std::size_t row, int column) const {
  int slot = storedSlot(column);
  // A negative slot must be caught before the cast below turns it into a huge index.
  if (!Data || slot < 0 || row >= Data->Rows.size()) return {};
  return Data->resolve(Data->cellOf(Data->Rows[row], static_cast<std::size_t>(slot)));
}

cell snapshot::header(int column) const {
  int slot = storedSlot(column);
  if (!Data || slot < 0) return {};
  return Data->resolve(Data->Headers[static_cast<std::size_t>(slot)]);
}

std::span<const std::uint32_t> snapshot::rowsNumbered(std::int64_t number) const {
  if (!Data) return {};
  return Data->ByID.find(number);
}

std::string_view snapshot::reference(std::string_view address) const {
  if (!Data) return {};
  return Data->Texts[Data->References.find(address)];
}

}  // namespace glimro::sheet
