/*
 * Stores the texts of one sheet and answers lookups by row number, cell address and query
 * position. Cells hold indexes into textPool, and a snapshot turns them into views through its
 * shared sheetData. Both indexes are sorted once, when built, and then searched by halves. A
 * missing text, reference or cell comes out as index 0 or an empty value, never as an error.
 */
#include "sheet/snapshot.h"

#include <algorithm>
#include <cstring>

namespace glimro::sheet {
namespace {
// Texts are copied into chunks of this size; a longer text gets a chunk of its own.
constexpr std::size_t kChunkSize = 256 * 1024;
}  // namespace

bool isKnownSheet(std::string_view name) { return name == kMainSheet || name == kSingleSheet; }

std::int64_t sheetID(std::string_view name) {
  return name == kSingleSheet ? kSingleSheetID : kMainSheetID;
}

bool isStored(std::string_view sheetName, int column) {
  if (storedSlot(column) < 0) return false;
  return sheetName != kSingleSheet || column < kSingleSheetColumnLimit;
}

// Takes index 0 for the empty text, so a zeroed cellRef reads as an empty cell.
textPool::textPool() { Views.emplace_back(); }

std::uint32_t textPool::add(std::string_view text) {
  if (text.empty()) return 0;
  // What is left of the old chunk is given up. A text of 300,000 bytes gets a chunk of exactly
  // that size and leaves Left at 0.
  if (text.size() > Left) {
    std::size_t size = std::max(kChunkSize, text.size());
    Chunks.push_back(std::make_unique_for_overwrite<char[]>(size));
    Free = Chunks.back().get();
    Left = size;
  }
  std::memcpy(Free, text.data(), text.size());
  Views.emplace_back(Free, text.size());
  Free += text.size();
  Left -= text.size();
  return static_cast<std::uint32_t>(Views.size() - 1);
}

std::uint32_t textPool::adopt(std::string&& text) {
  if (text.size() < kChunkSize) return add(text);
  // Held by pointer, so the string object, and with it the view, stays put when Adopted grows.
  Adopted.push_back(std::make_unique<std::string>(std::move(text)));
  Views.emplace_back(*Adopted.back());
  return static_cast<std::uint32_t>(Views.size() - 1);
}

// "AB12" gives column 1 * 26 + 2 = 28, so index 27, and row 12.
std::optional<cellPosition> cellAddress(std::string_view text) {
  std::size_t i = 0;
  int column = 0;
  while (i < text.size() && i < 3 && text[i] >= 'A' && text[i] <= 'Z')
    column = column * 26 + (text[i++] - 'A' + 1);
  std::size_t digits = text.size() - i;
  // The digit count is tested before text[i] is read, which keeps the read inside the text. At
  // most seven digits also keep the row far from overflow.
  if (i == 0 || digits < 1 || digits > 7 || text[i] == '0') return std::nullopt;
  std::int64_t row = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    row = row * 10 + (text[i] - '0');
  }
  if (column > kMaxColumnNumber || row > kMaxRowNumber) return std::nullopt;
  return cellPosition{column - 1, row};
}

// Numbers 5, 3, 5 give Rows 1, 0, 2 and Numbers 3, 5, 5, with Distinct 2. The sort has to be
// stable, as find promises the rows of one number in ascending order.
idIndex::idIndex(std::span<const std::int64_t> numbers) {
  Rows.resize(numbers.size());
  for (std::size_t i = 0; i < Rows.size(); ++i) Rows[i] = static_cast<std::uint32_t>(i);
  if (!std::is_sorted(numbers.begin(), numbers.end()))
    std::stable_sort(Rows.begin(), Rows.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return numbers[a] < numbers[b]; });
  Numbers.resize(numbers.size());
  for (std::size_t i = 0; i < Rows.size(); ++i) {
    Numbers[i] = numbers[Rows[i]];
    if (i == 0 || Numbers[i] != Numbers[i - 1]) ++Distinct;
  }
}

std::span<const std::uint32_t> idIndex::find(std::int64_t number) const {
  auto [first, last] = std::equal_range(Numbers.begin(), Numbers.end(), number);
  return std::span<const std::uint32_t>(Rows).subspan(
      static_cast<std::size_t>(first - Numbers.begin()), static_cast<std::size_t>(last - first));
}

namespace {
bool cellBefore(const cellPosition& a, const cellPosition& b) {
  return a.Row != b.Row ? a.Row < b.Row : a.Column < b.Column;
}
}  // namespace

// Stable sorting keeps cells of one address in sheet order, which is what lets the last of them be
// the one to stay.
referenceIndex::referenceIndex(std::vector<entry> cells) : Entries(std::move(cells)) {
  auto before = [](const entry& a, const entry& b) { return cellBefore(a.Cell, b.Cell); };
  if (!std::is_sorted(Entries.begin(), Entries.end(), before))
    std::stable_sort(Entries.begin(), Entries.end(), before);
  // Of equal cells, the last (the later in the sheet) stays.
  auto kept = Entries.begin();
  for (auto it = Entries.begin(); it != Entries.end(); ++it) {
    // Skips an entry whose successor has the same cell. The write position never passes the read
    // position, so compacting in place overwrites nothing still to be read.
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
  return it != Entries.end() && it->Cell == *at ? it->Text : 0;
}

std::string_view snapshot::sourceName() const {
  return SheetName.empty() ? kMainSheet : std::string_view(SheetName);
}

std::int64_t snapshot::diceSides() const { return Filtered ? MatchedCount : MaxID; }

std::span<const sheetRow> snapshot::rows() const {
  if (!Data) return {};
  return Data->Rows;
}

cell snapshot::at(std::size_t row, int column) const {
  int slot = storedSlot(column);
  // Data is tested before its rows are touched, since a snapshot may hold none.
  if (!Data || slot < 0 || row >= Data->Rows.size()) return {};
  return Data->resolve(Data->Rows[row].Cells[static_cast<std::size_t>(slot)]);
}

cell snapshot::header(int column) const {
  int slot = storedSlot(column);
  if (!Data || slot < 0) return {};
  return Data->resolve(Data->Headers[static_cast<std::size_t>(slot)]);
}

// The span points into Targets or into Data, so it must not outlive them. With Positions 4, 7, id
// 2 gives row index 7.
std::span<const std::uint32_t> snapshot::target(std::int64_t id) const {
  if (Targets && Targets->Filtered) {
    // Testing for ids below 1 first keeps a negative id from turning into a huge unsigned one.
    if (id < 1 || static_cast<std::uint64_t>(id) > Targets->Positions.size()) return {};
    return {&Targets->Positions[static_cast<std::size_t>(id - 1)], 1};
  }
  if (!Data) return {};
  return Data->ByID.find(id);
}

std::string_view snapshot::reference(std::string_view address) const {
  if (!Data) return {};
  return Data->Texts[Data->References.find(address)];
}

}  // namespace glimro::sheet
