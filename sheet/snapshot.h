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
#include <unordered_map>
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
  std::string_view operator[](std::uint32_t index) const { return Views[index]; }
  std::size_t size() const { return Views.size(); }

 private:
  std::vector<std::string_view> Views;
  std::vector<std::unique_ptr<char[]>> Chunks;
  char* Free = nullptr;
  std::size_t Left = 0;
};

// number in column A → indexes into Rows, ascending.
using idIndex = std::unordered_map<std::int64_t, std::vector<std::uint32_t>>;

// What the reader made of one sheet; never changed after the reader returns.
struct sheetData {
  textPool Texts;
  // Headers: the stored cells of row 1 (all empty when the sheet has no row 1).
  std::array<cellRef, kStoredColumns.size()> Headers{};
  std::vector<sheetRow> Rows;
  // cell address (such as "D12") → the cell's full text, for every cell whose text is a
  // safe link. Keys and values point into Texts.
  std::unordered_map<std::string_view, std::string_view> References;
  idIndex ByID;

  cell resolve(const cellRef& ref) const { return {Texts[ref.Text], Texts[ref.Formula], Texts[ref.Link]}; }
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
