// Fuzz target for the workbook reader. An input that starts like a ZIP archive is read as
// the workbook itself; any other input becomes the sheet part of a small workbook, so that
// the XML of rows, cells and hyperlinks is fuzzed without the archive in the way. Every
// snapshot that comes back must keep the invariants of a loaded snapshot.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sheet/text.h"
#include "sheet/xlsx/workbook.h"
#include "sheet/xlsx/zip_ahead.h"
#include "sheet/xlsx/zip_writer_test_util.h"

namespace {

using namespace glimro::sheet;

// Traps instead of using assert, so a broken invariant stops the run in builds with NDEBUG too.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Puts the fuzzed bytes where the sheet part belongs. Both sheet names lead to rId1, so the same
// XML is read once as each kind of sheet. The shared strings give a cell something useful to point
// at: index 0 is a valid number for column A, 1 a link, 2 rich text.
std::string wrap(std::string_view sheet) {
  using testing::zipMember;
  return testing::makeZip({
      zipMember("xl/workbook.xml",
                R"(<workbook xmlns:r="r"><sheets><sheet name="テイマーとペルキア" r:id="rId1"/>)"
                R"(<sheet name="ペルキア単体" r:id="rId1"/></sheets></workbook>)")
          .stored(),
      zipMember(
          "xl/_rels/workbook.xml.rels",
          R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)")
          .stored(),
      zipMember("xl/sharedStrings.xml",
                "<sst><si><t>1</t></si><si><t>https://example.com/a</t></si><si><r><t>x</t></r></"
                "si></sst>")
          .stored(),
      zipMember("xl/worksheets/sheet1.xml", std::string(sheet)).stored(),
      zipMember(
          "xl/worksheets/_rels/sheet1.xml.rels",
          R"(<Relationships><Relationship Id="rId1" Target="http://a" TargetMode="External"/>)"
          R"(<Relationship Id="rId2" Target="https://b"/></Relationships>)")
          .stored(),
  });
}

void checkSnapshot(const snapshot& s, std::string_view name) {
  check(s.SheetName == name && knownSheet(name) == s.Kind && s.Data != nullptr);
  const sheetData& d = *s.Data;
  std::size_t listed = 0;
  std::int64_t max = 0;
  // ByID must list each row exactly once. A row has one ID, so it fits only under that number;
  // strictly rising indices rule out repeats, and the total compared below rules out a row left
  // out.
  d.ByID.forEach([&](std::int64_t n, std::span<const std::uint32_t> rows) {
    max = std::max(max, n);
    listed += rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      check(rows[i] < d.Rows.size() && (i == 0 || rows[i - 1] < rows[i]));
      check(positiveInteger(s.at(rows[i], kNumberColumn).Text) == n && d.Rows[rows[i]].ID == n);
    }
  });
  // The maximum starts at 0, so a snapshot without rows must have a MaxID of 0.
  check(listed == d.Rows.size() && max == s.MaxID && s.Invalid >= 0);
  for (const sheetRow& row : d.Rows) check(row.SheetRow >= 2 && row.SheetRow <= kMaxRowNumber);
  // A column that this kind of sheet does not store must leave its slot at text index 0, in the
  // header and in the rows.
  for (std::size_t slot = 0; slot < kStoredColumns.size(); ++slot) {
    if (isStored(s.Kind, kStoredColumns[slot])) continue;
    check(d.Headers[slot].Text == 0 && d.Headers[slot].Formula == 0 && d.Headers[slot].Link == 0);
    for (const sheetRow& row : d.Rows)
      check(d.cellOf(row, slot).Text == 0 && d.cellOf(row, slot).Link == 0);
  }
  // Rows count from 1 and columns from 0, hence the different bounds. Row 1 is allowed here, while
  // data rows start at 2.
  for (const auto& e : d.References.entries())
    check(e.Cell.Row >= 1 && e.Cell.Row <= kMaxRowNumber && e.Cell.Column >= 0 &&
          e.Cell.Column < kMaxColumnNumber && !d.Texts[e.Text].empty());
}

// Whether two reads gave the same rows, cells and counts.
bool sameSnapshot(const snapshot& a, const snapshot& b) {
  // Cells hold indices into their own snapshot's Texts, so the texts are compared and not the
  // indices, which may differ between two equal reads.
  const sheetData &x = *a.Data, &y = *b.Data;
  auto sameCells = [&](const auto& p, const auto& q) {
    for (std::size_t slot = 0; slot < p.size(); ++slot)
      if (x.Texts[p[slot].Text] != y.Texts[q[slot].Text] ||
          x.Texts[p[slot].Formula] != y.Texts[q[slot].Formula] ||
          x.Texts[p[slot].Link] != y.Texts[q[slot].Link])
        return false;
    return true;
  };
  // The row counts must match before the loop below, which uses x's indices on y.Rows.
  if (a.MaxID != b.MaxID || a.Invalid != b.Invalid || x.Rows.size() != y.Rows.size() ||
      !sameCells(x.Headers, y.Headers))
    return false;
  for (std::size_t i = 0; i < x.Rows.size(); ++i)
    if (x.Rows[i].SheetRow != y.Rows[i].SheetRow || x.Rows[i].ID != y.Rows[i].ID ||
        !sameCells(x.cellsOf(x.Rows[i]), y.cellsOf(y.Rows[i])))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  // Declared outside the branch because `input` becomes a view of it and is used until the end.
  std::string wrapped;
  if (!input.starts_with("PK")) {
    wrapped = wrap(input);
    input = wrapped;
  }
  for (std::string_view name : {kMainSheet, kSingleSheet}) {
    auto s = parseWorkbook(input, {}, name);
    if (s)
      checkSnapshot(*s, name);
    else
      check(!s.error().Message.empty());
  }
  // Members inflated ahead, while the bytes came in three pieces, change nothing.
  zipInflateAhead ahead;
  // Each feed gets the whole prefix so far, not just the new piece. Multiplying before dividing
  // makes the last prefix complete: 10 bytes are fed as 3, 6 and 10.
  for (std::size_t part = 1; part <= 3; ++part)
    ahead.feed(input.substr(0, input.size() * part / 3));
  auto plain = parseWorkbook(input, {}, kMainSheet);
  auto fed = parseWorkbook(glimro::context(), input, {}, kMainSheet, &ahead);
  // Has to come before the next check, which reads the value or the error of `fed` according to
  // `plain` alone.
  check(plain.has_value() == fed.has_value());
  check(plain ? sameSnapshot(*plain, *fed) : plain.error().Message == fed.error().Message);
  return 0;
}
