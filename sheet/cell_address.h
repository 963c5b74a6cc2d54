// A1 cell addresses such as "D12": their reading into a column index and a row number, and
// the bounds of a sheet. Pure; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace glimro::sheet {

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

}  // namespace glimro::sheet
