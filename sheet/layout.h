// The sheet layout: the two known sheets, told apart by kind once a name has entered the
// program, and which column holds what and which columns are stored. Constants and pure
// functions only; any thread may use them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace glimro::sheet {

// The two known sheets; every other name is refused where a name enters the program.
enum class sheetKind : std::uint8_t { main, single };

inline constexpr std::string_view kMainSheet = "テイマーとペルキア";
inline constexpr std::string_view kSingleSheet = "ペルキア単体";
inline constexpr std::int64_t kMainSheetID = 0;
inline constexpr std::int64_t kSingleSheetID = 1062072438;

// The kind of the sheet of this name, compared byte for byte; absent for any other name.
constexpr std::optional<sheetKind> knownSheet(std::string_view name) {
  if (name == kMainSheet) return sheetKind::main;
  if (name == kSingleSheet) return sheetKind::single;
  return std::nullopt;
}
// The tab id of a sheet in the spreadsheet service's links.
constexpr std::int64_t sheetID(sheetKind kind) {
  return kind == sheetKind::single ? kSingleSheetID : kMainSheetID;
}

// The index (A = 0) of a column of the layout, all of which have one letter.
constexpr int columnIndex(char letter) { return letter - 'A'; }

// Columns with a role of their own.
inline constexpr int kNumberColumn = columnIndex('A');  // the character's number
inline constexpr int kNameColumn = columnIndex('B');    // the card's title
inline constexpr int kImageColumn = columnIndex('D');   // the picture's link
inline constexpr int kGenderColumn = columnIndex('F');  // on the main sheet, 男 or 女
inline constexpr int kDeviceColumn = columnIndex('I');  // the owned device

// The columns that any sheet stores, in slot order.
inline constexpr std::array<int, 9> kStoredColumns = {
    kNumberColumn,    kNameColumn,      kImageColumn,  columnIndex('E'), kGenderColumn,
    columnIndex('G'), columnIndex('H'), kDeviceColumn, columnIndex('L')};
// The single sheet stores the columns before this one.
inline constexpr int kSingleSheetColumnLimit = columnIndex('I');

// The detail columns of a character card, in their order; a card shows those its sheet stores.
inline constexpr std::array<int, 6> kCardColumns = {columnIndex('E'), kGenderColumn,
                                                    columnIndex('G'), columnIndex('H'),
                                                    kDeviceColumn,    columnIndex('L')};

// The slot of a column in kStoredColumns, or -1 when no sheet stores it.
constexpr int storedSlot(int column) {
  for (int i = 0; i < static_cast<int>(kStoredColumns.size()); ++i)
    if (kStoredColumns[static_cast<std::size_t>(i)] == column) return i;
  return -1;
}
// Whether a sheet of this kind stores `column`.
constexpr bool isStored(sheetKind kind, int column) {
  if (storedSlot(column) < 0) return false;
  return kind != sheetKind::single || column < kSingleSheetColumnLimit;
}

}  // namespace glimro::sheet
