// One read of one known sheet: its data rows, header row, links and number index (loaded),
// plus the query state of one selection. A snapshot belongs to the request that loaded it;
// the read data (sheetData) is immutable once the reader returns and is shared, read-only,
// by every selection made from it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glimro::sheet {

// The two known sheets; every other name is refused where a name enters the program.
inline constexpr std::string_view kMainSheet = "テイマーとペルキア";
inline constexpr std::string_view kSingleSheet = "ペルキア単体";
inline constexpr std::int64_t kMainSheetID = 0;
inline constexpr std::int64_t kSingleSheetID = 1062072438;

bool isKnownSheet(std::string_view name);
// The tab id of a sheet: kSingleSheetID for the single sheet, else kMainSheetID.
std::int64_t sheetID(std::string_view name);

// Column indexes (A = 0) with a role of their own.
inline constexpr int kNumberColumn = 0;  // A
inline constexpr int kNameColumn = 1;    // B
inline constexpr int kImageColumn = 3;   // D
inline constexpr int kGenderColumn = 5;  // F
inline constexpr int kDeviceColumn = 8;  // I

// The columns that any sheet stores, in slot order. The single sheet stores those below 8.
inline constexpr std::array<int, 9> kStoredColumns = {0, 1, 3, 4, 5, 6, 7, 8, 11};
inline constexpr int kSingleSheetColumnLimit = 8;

// The slot of a column in kStoredColumns, or -1 when no sheet stores it.
constexpr int storedSlot(int column) {
  for (int i = 0; i < static_cast<int>(kStoredColumns.size()); ++i)
    if (kStoredColumns[static_cast<std::size_t>(i)] == column) return i;
  return -1;
}
// Whether `sheetName` stores `column` (any name but the single sheet counts as the main sheet).
bool isStored(std::string_view sheetName, int column);

// The condition triple of a query; empty means no condition.
struct queryOptions {
  std::string SheetName;
  std::string Gender;
  std::string Device;
  bool operator==(const queryOptions&) const = default;
};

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
  std::int64_t Number = 0;  // the row's number in the sheet, 2 to 1,048,576
  std::array<cellRef, kStoredColumns.size()> Cells{};  // by slot; absent cells are empty
};

// Owns every text of one read. Texts[0] is the empty text; views stay valid for the
// lifetime of the pool (chunks never move).
class textPool {
 public:
  textPool();
  textPool(const textPool&) = delete;
  textPool& operator=(const textPool&) = delete;
  textPool(textPool&&) noexcept = default;
  textPool& operator=(textPool&&) noexcept = default;

  // Copies text into the pool and gives its index; the empty text is always index 0.
  std::uint32_t add(std::string_view text);
  // Takes the storage of a long text instead of copying it (so that it is held once), and
  // gives its index; short texts are copied as add does.
  std::uint32_t adopt(std::string&& text);
  std::string_view operator[](std::uint32_t index) const { return Views[index]; }
  std::size_t size() const { return Views.size(); }

 private:
  std::vector<std::string_view> Views;
  std::vector<std::unique_ptr<char[]>> Chunks;
  std::vector<std::unique_ptr<std::string>> Adopted;
  char* Free = nullptr;
  std::size_t Left = 0;
};

// The last row of a sheet; also bounds the row of a cell address.
inline constexpr std::int64_t kMaxRowNumber = 1'048'576;
// The last column of a sheet (XFD), counted from 1.
inline constexpr int kMaxColumnNumber = 16'384;

// A cell address read by cellAddress.
struct cellPosition {
  int Column = 0;        // column index, A = 0
  std::int64_t Row = 0;  // row number, from 1
  bool operator==(const cellPosition&) const = default;
};

// The column index and row number of an address such as "D12": one to three upper-case
// letters up to XFD, then the row number 1…1,048,576 without leading zeros. Absent for
// anything else ("d12", "$D$12", "D012", " D12", "XFE1").
std::optional<cellPosition> cellAddress(std::string_view text);

// number in column A → indexes into Rows, ascending. One flat table of (number, row) in
// number order, searched by halves: a sheet's rows nearly always come in number order, so
// building it is a copy, and it costs no allocation per number.
class idIndex {
 public:
  idIndex() = default;
  // From the number of each row, in row order.
  explicit idIndex(std::span<const std::int64_t> numbers);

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

// cell → the cell's full text (an index into sheetData::Texts), for every cell whose text
// is a safe link. A flat table in cell order, searched by halves.
class referenceIndex {
 public:
  struct entry {
    cellPosition Cell;
    std::uint32_t Text = 0;
  };
  referenceIndex() = default;
  // From the cells in sheet order; of two cells at one address, the later counts.
  explicit referenceIndex(std::vector<entry> cells);

  // The text of the cell at `address` (an address as cellAddress reads it); 0 when none.
  std::uint32_t find(std::string_view address) const;
  // The cells, in row then column order, one per address.
  std::span<const entry> entries() const { return Entries; }

 private:
  std::vector<entry> Entries;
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
  std::int64_t SheetID = 0;
  queryOptions Options;
  bool Filtered = false;
  // Set by selection: unfiltered, a copy of nothing (lookups go to ByID); filtered, the
  // row index of each position 1…n at [position − 1]. Absent in a loaded snapshot.
  struct targets {
    bool Filtered = false;
    std::vector<std::uint32_t> Positions;
  };
  std::optional<targets> Targets;
  std::int64_t MatchedCount = 0;
  std::vector<std::string> DeviceOptions;
  bool DeviceMissing = false;
  std::shared_ptr<const sheetData> Data;  // Headers, Rows, References, ByID
  std::int64_t MaxID = 0;
  std::int64_t Invalid = 0;
  std::chrono::system_clock::time_point FetchedAt;

  // SheetName, or the main sheet's name when it is empty.
  std::string_view sourceName() const;
  // Faces of a die over this snapshot: MatchedCount when Filtered, else MaxID.
  std::int64_t diceSides() const;

  // The read data; empty when the snapshot holds none.
  std::span<const sheetRow> rows() const;
  // The cell of a row (index into rows()) or of the header row, by column index; an empty
  // cell when the column is not stored or the row has no such cell.
  cell at(std::size_t row, int column) const;
  cell header(int column) const;
  // The rows that a number names: by ByID when unfiltered (Targets absent included), by
  // position when filtered. Empty when it names none.
  std::span<const std::uint32_t> target(std::int64_t id) const;
  // References lookup; the empty text when address is not a key.
  std::string_view reference(std::string_view address) const;
};

}  // namespace glimro::sheet
