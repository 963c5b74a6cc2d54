// Test-only: builds a loaded snapshot from a small table, as the workbook reader would leave
// it (rows indexed by their column A number, only the sheet's stored columns kept).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sheet/snapshot.h"
#include "sheet/text.h"

namespace glimro::sheet::testing {

struct testCell {
  int Column = 0;
  std::string Text;
  std::string Formula = {};
  std::string Link = {};
};

struct testRow {
  std::int64_t SheetRow = 0;  // the row's number in the sheet
  std::vector<testCell> Cells;
};

struct testSheet {
  std::string SheetName = std::string(kMainSheet);
  std::vector<testCell> Headers;
  // Every row must carry a valid number in column A: rows without one are no data rows.
  std::vector<testRow> Rows;
  // cell address → text, for cells that hold a safe link.
  std::vector<std::pair<std::string, std::string>> References;
  std::int64_t Invalid = 0;
  std::chrono::system_clock::time_point FetchedAt{};
};

inline snapshot buildSnapshot(const testSheet& t) {
  auto data = std::make_shared<sheetData>();
  // Any name but the single sheet's counts as the main sheet, as an empty one does.
  const sheetKind kind = knownSheet(t.SheetName).value_or(sheetKind::main);
  std::uint16_t present = 0;
  auto store = [&](rowCells& slots, const testCell& c) {
    if (!isStored(kind, c.Column)) return;
    auto& ref = slots[static_cast<std::size_t>(storedSlot(c.Column))];
    ref = {data->Texts.add(c.Text), data->Texts.add(c.Formula), data->Texts.add(c.Link)};
    present = static_cast<std::uint16_t>(present | 1u << storedSlot(c.Column));
  };
  for (const auto& c : t.Headers) store(data->Headers, c);
  snapshot s;
  std::vector<std::int64_t> numbers;
  for (const auto& r : t.Rows) {
    rowCells cells{};
    present = 0;
    std::string_view numberText;
    for (const auto& c : r.Cells) {
      store(cells, c);
      if (c.Column == kNumberColumn) numberText = c.Text;
    }
    const std::int64_t id = positiveInteger(numberText).value_or(0);
    numbers.push_back(id);
    s.MaxID = std::max(s.MaxID, id);
    data->addRow(id, static_cast<std::int32_t>(r.SheetRow), cells, present);
  }
  data->ByID = idIndex(std::move(numbers));
  std::vector<referenceIndex::entry> references;
  for (const auto& [address, text] : t.References)
    references.push_back({cellAddress(address).value(), data->Texts.add(text)});
  data->References = referenceIndex(std::move(references));
  s.SheetName = t.SheetName;
  s.Kind = kind;
  s.SheetID = sheetID(kind);
  s.Invalid = t.Invalid;
  s.FetchedAt = t.FetchedAt;
  s.Data = std::move(data);
  return s;
}

// Rows 2, 3, … with the given column A texts and nothing else.
inline std::vector<testRow> numberedRows(std::initializer_list<std::string> numbers) {
  std::vector<testRow> rows;
  std::int64_t next = 2;
  for (const auto& n : numbers) rows.push_back({next++, {{kNumberColumn, n}}});
  return rows;
}

}  // namespace glimro::sheet::testing
