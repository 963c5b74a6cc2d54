// The cells of one sheet whose text is a safe link, found by their address. Built once by the
// workbook reader and only read afterwards; any thread may read it then.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sheet/cell_address.h"

namespace glimro::sheet {

// cell → the cell's full text (an index into the sheet's text pool), for every cell whose
// text is a safe link. A flat table in cell order, searched by halves.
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

}  // namespace glimro::sheet
