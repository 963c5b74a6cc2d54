// One read of one known sheet: its data rows, header row, links and number index. A
// snapshot holds loaded data only (a selection over it is a value of its own, made by the
// queries). It belongs to the request that loaded it; the read data (sheetData) is immutable
// once the reader returns and may be shared, read-only.
#pragma once

#include <array>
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

struct sheetRow {
  // The character's number: positiveInteger of the column A text, read once by the reader.
  std::int64_t ID = 0;
  std::int32_t SheetRow = 0;  // the row's number in the sheet, 2 to 1,048,576
  std::array<cellRef, kStoredColumns.size()> Cells{};  // by slot; absent cells are empty
};
// Held once for each of up to a million rows: the sheet row takes 32 bits so that ID fits in
// what would otherwise be padding.
static_assert(sizeof(sheetRow) <= 120);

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

 private:
  std::vector<std::int64_t> Numbers;  // ascending
  std::vector<std::uint32_t> Rows;    // the row of each entry of Numbers
  std::size_t Distinct = 0;
};

// What the reader made of one sheet; never changed after the reader returns.
struct sheetData {
  textPool Texts;
  // Headers: the stored cells of row 1 (all empty when the sheet has no row 1).
  std::array<cellRef, kStoredColumns.size()> Headers{};
  std::vector<sheetRow> Rows;
  referenceIndex References;
  idIndex ByID;

  cell resolve(const cellRef& ref) const {
    return {Texts[ref.Text], Texts[ref.Formula], Texts[ref.Link]};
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
