// One read of one known sheet: its data rows, header row, links and number index. A
// snapshot holds loaded data only (a selection over it is a value of its own, made by the
// queries). It belongs to the request that loaded it; the read data (sheetData) is immutable
// once the reader returns and may be shared, read-only.
#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/layout.h"
#include "sheet/reference_index.h"
#include "sheet/text_pool.h"

namespace glimro::sheet {

// One stored cell. The views point into the sheetData that holds the cell.
struct cell {
  std::string_view Text;
  std::string_view Formula;
  std::string_view Link;
};

// A cell as stored: three indexes into sheetData::Texts (0 is the empty text).
struct cellRef {
  std::uint32_t Text = 0;
  std::uint32_t Formula = 0;
  std::uint32_t Link = 0;
};

// The stored cells of one row, by slot; absent cells are empty.
using rowCells = std::array<cellRef, kStoredColumns.size()>;

// One data row. Its cells lie in sheetData::Cells, only those it has: a row of one cell costs
// one cellRef, whatever the number of stored columns.
struct sheetRow {
  // The character's number: positiveInteger of the column A text, read once by the reader.
  std::int64_t ID = 0;
  std::int32_t SheetRow = 0;  // the row's number in the sheet, 2 to 1,048,576
  std::uint32_t First = 0;    // where its cells begin in sheetData::Cells
  std::uint16_t Present = 0;  // bit s set when the row has a cell in slot s
};
// Held once for each of up to several million rows (a row of the sheet part may repeat).
static_assert(sizeof(sheetRow) <= 24);

// The character's number (sheetRow::ID) → indexes into Rows, ascending. One flat table of
// (number, row) in number order, searched by halves: a sheet's rows nearly always come in
// number order, so building it mostly takes over the reader's list, and it costs no
// allocation per number.
class idIndex {
 public:
  idIndex() = default;
  // From the number of each row, in row order. The reader collects them beside the rows, so
  // that the index (nearly always in order already) takes them over instead of reading the
  // large rows once more.
  explicit idIndex(std::vector<std::int64_t> numbers);

  // The rows with this number, ascending; empty when no row has it.
  std::span<const std::uint32_t> find(std::int64_t number) const;
  // How many distinct numbers there are.
  std::size_t size() const { return Distinct; }
  // Calls f(number, rows) for each distinct number, in ascending order.
  template <typename F>
  void forEach(F&& f) const {
    for (std::size_t i = 0, j; i < Numbers.size(); i = j) {
      for (j = i + 1; j < Numbers.size() && Numbers[j] == Numbers[i];) ++j;
      f(Numbers[i], std::span<const std::uint32_t>(Rows).subspan(i, j - i));
    }
  }

 private:
  std::vector<std::int64_t> Numbers;  // ascending
  std::vector<std::uint32_t> Rows;    // the row of each entry of Numbers
  std::size_t Distinct = 0;
};

// What the reader made of one sheet; never changed after the reader returns.
struct sheetData {
  textPool Texts;
  // Headers: the stored cells of row 1 (all empty when the sheet has no row 1).
  rowCells Headers{};
  std::vector<sheetRow> Rows;
  // The cells of every row, row after row, each row's in slot order (sheetRow::First).
  std::vector<cellRef> Cells;
  referenceIndex References;
  idIndex ByID;
  // The room this data holds in the memory budget of the reads, given back with it.
  std::shared_ptr<const void> Held;

  cell resolve(const cellRef& ref) const {
    return {Texts[ref.Text], Texts[ref.Formula], Texts[ref.Link]};
  }
  // The row's cell in a slot; the empty cell when the row has none there.
  cellRef cellOf(const sheetRow& row, std::size_t slot) const {
    const unsigned bit = 1u << slot;
    if ((row.Present & bit) == 0) return {};
    return Cells[row.First + static_cast<std::size_t>(std::popcount(row.Present & (bit - 1)))];
  }
  // All cells of the row by slot.
  rowCells cellsOf(const sheetRow& row) const {
    rowCells out{};
    for (std::size_t slot = 0; slot < out.size(); ++slot) out[slot] = cellOf(row, slot);
    return out;
  }
  // Appends a data row with the cells of the slots in present.
  void addRow(std::int64_t id, std::int32_t sheetRow, const rowCells& cells,
              std::uint16_t present) {
    Rows.push_back({id, sheetRow, static_cast<std::uint32_t>(Cells.size()), present});
    for (std::size_t slot = 0; slot < cells.size(); ++slot)
      if (present & 1u << slot) Cells.push_back(cells[slot]);
  }
};

struct snapshot {
  std::string SheetName;
  sheetKind Kind = sheetKind::main;  // the kind of SheetName (main when it is empty)
  std::int64_t SheetID = 0;
  std::shared_ptr<const sheetData> Data;  // Headers, Rows, References, ByID
  std::int64_t MaxID = 0;
  std::int64_t Invalid = 0;
  std::chrono::system_clock::time_point FetchedAt;

  // SheetName, or the main sheet's name when it is empty.
  std::string_view sourceName() const;

  // The read data; empty when the snapshot holds none.
  std::span<const sheetRow> rows() const;
  // The cell of a row (index into rows()) or of the header row, by column index; an empty
  // cell when the column is not stored or the row has no such cell.
  cell at(std::size_t row, int column) const;
  cell header(int column) const;
  // The rows whose number is `number` (ByID), ascending; empty when none has it.
  std::span<const std::uint32_t> rowsNumbered(std::int64_t number) const;
  // References lookup; the empty text when address is not a key.
  std::string_view reference(std::string_view address) const;
};

}  // namespace glimro::sheet
