/*
 * Reads an address in one pass, letters then digits, and checks the sheet's bounds last.
 */
#include "sheet/cell_address.h"

namespace glimro::sheet {

std::optional<cellPosition> cellAddress(std::string_view text) {
  std::size_t i = 0;
  int column = 0;
  // A counts as 1 here, so "AB" gives 1 * 26 + 2 = 28, returned as index 27.
  while (i < text.size() && i < 3 && text[i] >= 'A' && text[i] <= 'Z')
    column = column * 26 + (text[i++] - 'A' + 1);
  std::size_t digits = text.size() - i;
  if (i == 0 || digits < 1 || digits > 7 || text[i] == '0') return std::nullopt;
  // At most seven digits get this far, so row cannot overflow.
  std::int64_t row = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    row = row * 10 + (text[i] - '0');
  }
  if (column > kMaxColumnNumber || row > kMaxRowNumber) return std::nullopt;
  return cellPosition{column - 1, row};
}

}  // namespace glimro::sheet
