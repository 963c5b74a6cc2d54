// The parts of a workbook that hold the cells, as handlers of the XML scanner: the shared
// strings, read into the text pool, and the sheet part, read straight into the sheet's data
// (rows and their cells in document order, hyperlinks, the cells that hold safe links).
// The workbook reader finds the members and feeds them; it then attaches the links.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "sheet/cell_address.h"
#include "sheet/layout.h"
#include "sheet/reference_index.h"
#include "sheet/snapshot.h"
#include "sheet/text_pool.h"
#include "sheet/xlsx/xml_scanner.h"

namespace glimro::sheet {

// Text and runs of a rich text (a shared string or an inline string): the text of its
// child t followed by the texts of its runs r > t.
struct richText {
  std::string Text;
  std::string Runs;  // run texts joined
  std::string Run;   // text of the run being read

  void clear() {
    Text.clear();
    Runs.clear();
  }
  // Gives back the storage of a long text once it has been stored elsewhere.
  void release() {
    constexpr std::size_t kKept = 1 << 16;
    for (std::string* s : {&Text, &Runs, &Run})
      if (s->capacity() > kKept) std::string().swap(*s);
  }
  // The joined text; may reuse Text as storage.
  std::string_view text() {
    if (Runs.empty()) return Text;
    Text += Runs;
    Runs.clear();
    return Text;
  }
};

// Where a rich-text reader stands.
enum class richAt : std::uint8_t { outside, text, run, runText };

// The shared strings part: each si becomes one text in the pool, stored once; cells of
// type "s" point to it by index.
class sharedStringsHandler final : public xmlHandlerFor<sharedStringsHandler> {
 public:
  explicit sharedStringsHandler(textPool& pool) : Pool(pool) {}
  std::vector<std::uint32_t> Index;  // shared string → pool index
  std::vector<bool> Safe;            // shared string → whether it is a safe link

  xmlAction startElement(std::string_view name, const xmlAttributes&) override;
  bool endElement(std::string_view, std::string& text) override;

 private:
  textPool& Pool;
  int Depth = 0;
  richText Rich;
  richAt At = richAt::outside;
};

// A hyperlink of the sheet part, with a non-empty relationship id.
struct hyperlink {
  std::string Reference;
  std::string Relation;
};

// The sheet part, read straight into the sheet's data: rows and their cells in document
// order, and the hyperlinks. A failure of the rows (row number, cell address, shared
// string) is kept and reading goes on without building, because a decoding failure later
// in the part, or one of the part's relationships, is reported before it.
class worksheetHandler final : public xmlHandlerFor<worksheetHandler> {
 public:
  worksheetHandler(sheetData& data, sheetKind kind, const sharedStringsHandler& shared)
      : Data(data), SlotOf(slotsOf(kind)), Shared(shared) {}

  std::optional<error> RowFailure;
  std::vector<hyperlink> Links;
  std::vector<std::int64_t> Numbers;  // the ID of each row in Data.Rows, for the index
  std::uint16_t HeaderPresent = 0;    // slots the header row has a cell in
  std::int64_t MaxID = 0;
  std::int64_t Invalid = 0;
  // Cells whose text is a safe link, in sheet order.
  std::vector<referenceIndex::entry> References;

  // Room for this many rows and cells.
  void reserve(std::size_t rows, std::size_t cells) {
    Data.Rows.reserve(rows);
    Data.Cells.reserve(cells);
    Numbers.reserve(rows);
  }

  xmlAction startElement(std::string_view name, const xmlAttributes& attributes) override;

  bool endElement(std::string_view, std::string& text) override;

 private:
  enum class at : std::uint8_t { document, root, sheetData, row, cell, inlineString, hyperlinks };
  enum class collect : std::uint8_t { none, value, formula };
  enum class cellType : std::uint8_t { number, shared, inlineString, other };

  // The slot of each column this sheet stores (-1 for the others), up to the last stored.
  using slotTable = std::array<std::int8_t, kStoredColumns.back() + 1>;
  static slotTable slotsOf(sheetKind kind);

  void failRows(std::string_view message) {
    if (!RowFailure) RowFailure = error(std::string(message));
  }

  xmlAction startRow(const xmlAttributes& attributes);
  xmlAction startCell(const xmlAttributes& attributes);
  void finishCell();

  // Puts the cell's text into the pool: a long one is taken over from the cell's own
  // storage rather than copied, so that it is held once.
  std::uint32_t store(std::string_view text);
  void finishRow();

  sheetData& Data;
  const slotTable SlotOf;
  const sharedStringsHandler& Shared;
  at At = at::document;
  collect Collect = collect::none;
  // The row and cell being read.
  std::int64_t RowNumber = 0;
  rowCells Cells{};
  std::uint16_t Present = 0;
  // The text last stored in each slot: a text repeated down a column is stored once.
  std::array<std::uint32_t, kStoredColumns.size()> Last{};
  std::optional<cellPosition> Position;
  cellType Type = cellType::number;
  std::string Value, Formula, Scratch;
  richText Inline;
  richAt InlineAt = richAt::outside;
};

// Gives every stored cell whose address carries a hyperlink that hyperlink's target: cell
// address → target, where the hyperlinks of one relationship view one text. Each such text is
// stored once, however many cells carry it. Looks at ctx as it walks the rows and fails with
// kReadCancelledMessage (errorKind::cancelled) once it has ended.
status attachLinks(const context& ctx, sheetData& data, const worksheetHandler& sheet,
                   const std::unordered_map<std::string_view, std::string_view>& cellLinks);

}  // namespace glimro::sheet
