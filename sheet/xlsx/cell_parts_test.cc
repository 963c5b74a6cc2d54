/*
 * Builds small workbooks in memory and checks what a read makes of their rows, cell texts, column
 * A numbers, header row and links. A test changes single parts of the archive that book()
 * supplies, mostly the rows of the sheet, and zips it. The bytes then go through outcome, which
 * yields a failure message or "ok", or through read, whose snapshot is compared as text, by
 * position or through its index. The tests share no state, so they can run in any order.
 */
#include "sheet/xlsx/cell_parts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sheet/text.h"
#include "sheet/xlsx/workbook_test_util.h"

namespace glimro::sheet {
namespace {

using namespace testing;

// Pins both the limits and which failure is reported when a sheet has several. parseWorkbook looks
// at the RowFailure of the sheet handler only after the sheet part and its relationships have been
// read, so a scanner error further on wins over an earlier bad row. The offsets in the expected
// texts count bytes of the part: the worksheet and sheetData tags take 22, the row with r="0" 12
// and the open row 5, so the wrong end tag starts at 39.
TEST(WorkbookCells, RefusesBadRowsAddressesAndStringReferences) {
  // Leaves all other parts as book() supplies them. The string index cases depend on that default
  // table, which has to accept index 1 and refuse index 2.
  auto one = [](std::string row) { return book().sheet(row).zip(); };
  // Belongs in a row numbered 5, as a cell whose address names another row is refused. Put first
  // in a row, it shows that a failure comes from the cell after it.
  const std::string ok = cellXML("A5", "1");
  // The accepted and refused cases stand on both sides of a limit: row 1048576 against 1048577,
  // and column XFD (24*676 + 6*26 + 4 = 16384) against XFE. The row number 9223372036854775808 is
  // 2^63, one more than a signed 64-bit integer holds, and so fails as no integer rather than as
  // out of range.
  struct {
    const char* Name;
    std::string Bytes;
    // The whole message, not a part of it, or "ok" when the read succeeds.
    std::string Want;
  } cases[] = {
      {"row 0", one(rowXML("0", "")), "シートの行番号が正しくありません。"},
      {"row without number", one("<row/>"), "シートの行番号が正しくありません。"},
      {"row with empty number", one(R"(<row r=""/>)"), "シートの行番号が正しくありません。"},
      {"row 1048577", one(rowXML("1048577", "")), "シートの行番号が正しくありません。"},
      {"row -1", one(rowXML("-1", "")), "シートの行番号が正しくありません。"},
      {"row 1048576", one(rowXML("1048576", cellXML("A1048576", "1"))), "ok"},
      {"row number with spaces and a sign", one(rowXML(" +5 ", ok)), "ok"},
      {"row number not an integer", one(rowXML("abc", "")),
       "xml: the row number of a row element is not an integer"},
      {"row number only spaces", one(rowXML("  ", "")),
       "xml: the row number of a row element is not an integer"},
      {"row number beyond 64 bits", one(rowXML("9223372036854775808", "")),
       "xml: the row number of a row element is not an integer"},
      {"lower-case column", one(rowXML("5", cellXML("a5", "1"))),
       "シートのセル番地が正しくありません。"},
      {"absolute address", one(rowXML("5", cellXML("$A$5", "1"))),
       "シートのセル番地が正しくありません。"},
      {"leading zero", one(rowXML("5", cellXML("A05", "1"))),
       "シートのセル番地が正しくありません。"},
      {"cell of another row", one(rowXML("5", ok + cellXML("B6", "1"))),
       "シートのセル番地が正しくありません。"},
      {"cell without address", one(rowXML("5", "<c><v>1</v></c>")),
       "シートのセル番地が正しくありません。"},
      {"last column", one(rowXML("5", ok + cellXML("XFD5", "1"))), "ok"},
      {"past the last column", one(rowXML("5", cellXML("XFE5", "1"))),
       "シートのセル番地が正しくありません。"},
      {"string index -1", one(rowXML("5", cellXML("B5", "-1", "s"))),
       "シートの文字列参照が正しくありません。"},
      {"string index = count", one(rowXML("5", cellXML("B5", "2", "s"))),
       "シートの文字列参照が正しくありません。"},
      {"string index with a space", one(rowXML("5", cellXML("B5", " 1", "s"))),
       "シートの文字列参照が正しくありません。"},
      {"string index empty", one(rowXML("5", cellXML("B5", "", "s"))),
       "シートの文字列参照が正しくありません。"},
      {"string index with a sign", one(rowXML("5", ok + cellXML("B5", "+1", "s"))), "ok"},
      {"string reference in a column not stored", one(rowXML("5", ok + cellXML("Z5", "9", "s"))),
       "シートの文字列参照が正しくありません。"},
      {"string reference without shared strings",
       book().remove("xl/sharedStrings.xml").sheet(rowXML("5", cellXML("B5", "0", "s"))).zip(),
       "シートの文字列参照が正しくありません。"},
      // The first failure of the rows in sheet order wins …
      {"string reference before a bad row",
       one(rowXML("5", cellXML("B5", "7", "s")) + rowXML("0", "")),
       "シートの文字列参照が正しくありません。"},
      {"bad row before a string reference",
       one(rowXML("0", "") + rowXML("5", cellXML("B5", "7", "s"))),
       "シートの行番号が正しくありません。"},
      {"bad address before a string reference in the same row",
       one(rowXML("5", cellXML("B6", "1") + cellXML("B5", "7", "s"))),
       "シートのセル番地が正しくありません。"},
      // … but a decoding failure of the part, or of its relationships, comes first.
      {"bad row before a row number that is no integer", one(rowXML("0", "") + rowXML("x", "")),
       "xml: the row number of a row element is not an integer"},
      {"bad row before malformed XML",
       book()
           .set("xl/worksheets/sheet1.xml",
                "<worksheet><sheetData><row r=\"0\"/><row></sheetData></worksheet>")
           .zip(),
       "xml: end tag does not match the open element at offset 39"},
      {"bad row before broken sheet relationships",
       book().sheet(rowXML("0", "")).set("xl/worksheets/_rels/sheet1.xml.rels", "<x>").zip(),
       "xml: the input ends inside an element at offset 3"},
  };
  // Compares without stopping, so one failing case does not hide the others; the case name tells
  // them apart in the output.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.Bytes), c.Want) << c.Name;
}

// Only the exact type "s" makes the value an index into the shared strings. With "S" the value 0
// stays the text "0", and an unknown type keeps its value too.
TEST(WorkbookCells, SettlesCellTextsByType) {
  // The position in this list is the index the cells use. Entry 1 joins its own text and its runs
  // to "abc" and drops the phonetic text; entry 2 gives "x y " with the last space kept; entry 3
  // is empty, so F5 does not show up in the description.
  auto shared = sharedStringsXML(
      {"<t>plain</t>",
       "<t>a</t><r><rPr><b/></rPr><t>b</t></r><r><t>c</t></r><rPh><t>phonetic</t></rPh>",
       "<r><t>x</t></r><r><t xml:space=\"preserve\"> y </t></r>", "<t/>"});
  struct {
    const char* Name;
    std::string Cells;  // of row 5; A5 is 1 unless given
    std::string Want;   // describeRows
  } cases[] = {
      {"number as stored", cellXML("B5", "7.0") + cellXML("E5", "1.2E1"), "5:A=1|B=7.0|E=1.2E1"},
      {"inline string with runs",
       R"(<c r="B5" t="inlineStr"><is><t>in</t><r><t>line</t></r><rPh><t>no</t></rPh></is></c>)",
       "5:A=1|B=inline"},
      {"shared strings: plain, runs joined without phonetic guide, runs only, empty",
       cellXML("B5", "0", "s") + cellXML("D5", "1", "s") + cellXML("E5", "2", "s") +
           cellXML("F5", "3", "s"),
       "5:A=1|B=plain|D=abc|E=x y "},
      {"other types keep the value",
       cellXML("B5", "1", "b") + cellXML("D5", "#N/A", "e") + cellXML("E5", "2024-01-02", "d") +
           cellXML("F5", "text", "str") + cellXML("G5", "v", "unknown"),
       "5:A=1|B=1|D=#N/A|E=2024-01-02|F=text|G=v"},
      {"type compared byte for byte", cellXML("B5", "0", "S"), "5:A=1|B=0"},
      {"a later cell of the same column replaces", cellXML("B5", "first") + cellXML("B5", "second"),
       "5:A=1|B=second"},
      {"value text not trimmed, last v wins", R"(<c r="B5"><v>x</v><v> kept </v></c>)",
       "5:A=1|B= kept "},
      {"unknown children skipped", R"(<c r="B5"><extLst><v>no</v></extLst><v>yes</v></c>)",
       "5:A=1|B=yes"},
  };
  for (const auto& c : cases) {
    // A row without a positive whole number in column A is not among the rows of the snapshot, and
    // its description would be empty whatever the other cells hold. The quotes in the search make
    // it match the whole address attribute, not a longer address.
    std::string cells =
        c.Cells.find("\"A5\"") == std::string::npos ? cellXML("A5", "1") + c.Cells : c.Cells;
    // Replaces the default shared strings, so that the indices 0 to 3 of the cases refer to the
    // four entries above.
    snapshot s = read(book().set("xl/sharedStrings.xml", shared).sheet(rowXML("5", cells)).zip());
    EXPECT_EQ(describeRows(s), c.Want) << c.Name;
  }
}

// Column A decides whether a row is kept. A positive whole number is written in plain digits, as
// 1.2E1 becomes 12, while full-width digits keep their text but still count as 12. A row whose
// column A is blank or missing is left out without being counted as invalid: of "abc", a blank
// text and a missing cell, only "abc" adds to Invalid.
TEST(WorkbookCells, NumbersColumnAAndBuildsTheIndex) {
  struct {
    const char* Name;
    std::string Rows;
    std::string Want;  // describeRows
    // MaxID is the largest number among the kept rows, 0 when there are none; a refused 7.5 does
    // not raise it.
    std::int64_t MaxID, Invalid;
  } cases[] = {
      {"whole numbers in column A normalised",
       rowXML("2", cellXML("A2", "7.0")) + rowXML("3", cellXML("A3", "1.2E1")) +
           rowXML("4", cellXML("A4", "5", "str")),
       "2:A=7 3:A=12 4:A=5", 12, 0},
      {"7.5, 0 and -3 stay as they are and are invalid",
       rowXML("2", cellXML("A2", "7.5")) + rowXML("3", cellXML("A3", "0")) +
           rowXML("4", cellXML("A4", "-3")),
       "", 0, 3},
      {"text, blank and missing numbers",
       rowXML("2", cellXML("A2", "abc", "str")) + rowXML("3", cellXML("A3", " \u3000", "str")) +
           rowXML("4", cellXML("B4", "x")) + rowXML("5", cellXML("A5", "１２", "str")),
       "5:A=１２", 12, 1},
      {"order of the sheet part kept, duplicates both read",
       rowXML("9", cellXML("A9", "12")) + rowXML("3", cellXML("A3", "4")) +
           rowXML("9", cellXML("A9", "12")),
       "9:A=12 3:A=4 9:A=12", 12, 0},
      {"row 1 is the header row even with a number", rowXML("1", cellXML("A1", "5")), "", 0, 0},
  };
  for (const auto& c : cases) {
    snapshot s = read(book().sheet(c.Rows).zip());
    EXPECT_EQ(describeRows(s), c.Want) << c.Name;
    EXPECT_EQ(s.MaxID, c.MaxID) << c.Name;
    EXPECT_EQ(s.Invalid, c.Invalid) << c.Name;
    // Every row stands in the list of its own number, in ascending order, and carries it.
    std::size_t listed = 0;
    // The index maps a number to positions in rows(), counted from 0 in the order of the sheet
    // part, not to row numbers of the sheet.
    s.Data->ByID.forEach([&](std::int64_t n, std::span<const std::uint32_t> rows) {
      listed += rows.size();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // Parses the text again instead of comparing strings, since full-width digits are kept as
        // written and still have to give n.
        EXPECT_EQ(positiveInteger(s.at(rows[i], 0).Text), n) << c.Name;
        EXPECT_EQ(s.rows()[rows[i]].ID, n) << c.Name;
        // The first position has no predecessor to compare with. Strictly ascending also rules out
        // the same row twice in one list.
        if (i) {
          EXPECT_LT(rows[i - 1], rows[i]) << c.Name;
        }
      }
    });
    // Closes the proof: no list repeats a row, and a row in two lists would fail the ID check in
    // one of them, so equal totals mean that each row is listed exactly once.
    EXPECT_EQ(listed, s.rows().size()) << c.Name;
  }
  // Checks the positions literally, which the loop above cannot. The rows come as 9, 3, 9 and get
  // positions 0, 1, 2, so number 12 has to list 0 and 2.
  snapshot s = read(book()
                        .sheet(rowXML("9", cellXML("A9", "12")) + rowXML("3", cellXML("A3", "4")) +
                               rowXML("9", cellXML("A9", "12")))
                        .zip());
  // Stops the test here on a wrong size, as the next lines index both elements.
  ASSERT_EQ(s.rowsNumbered(12).size(), 2u);
  EXPECT_EQ(s.rowsNumbered(12)[0], 0u);
  EXPECT_EQ(s.rowsNumbered(12)[1], 2u);
}

TEST(WorkbookCells, HeaderRow) {
  // A sheet without a row 1 is no failure: its header cells are just empty.
  snapshot none = read(book().sheet(rowXML("2", cellXML("A2", "1"))).zip());
  EXPECT_EQ(none.header(0).Text, "");
  snapshot two = read(book()
                          .sheet(rowXML("1", cellXML("A1", "first") + cellXML("B1", "名前")) +
                                 rowXML("1", cellXML("A1", "番号") + cellXML("Z1", "not stored")))
                          .zip());
  EXPECT_EQ(two.header(0).Text, "番号");
  EXPECT_EQ(two.header(1).Text, "");  // the second row 1 replaced the first whole
  // Row 1 goes to the header alone, even when it occurs twice.
  EXPECT_TRUE(two.rows().empty());
}

TEST(WorkbookCells, KeepsLinksAndReferences) {
  // cellLinksOf keeps a target when its mode is External or it starts with the https scheme, and a
  // later relationship overwrites an earlier one of the same id. Hence "other" is dropped and
  // "twice" ends with its second target.
  std::string sheetRels = relationshipsXML(
      R"(<Relationship Id="ext" Target="http://example.com/plain" TargetMode="External"/>)"
      R"(<Relationship Id="int" Target="https://example.com/internal"/>)"
      R"(<Relationship Id="other" Target="#Sheet2!A1"/>)"
      R"(<Relationship Id="twice" Target="https://example.com/first"/>)"
      R"(<Relationship Id="twice" Target="https://example.com/second"/>)"
      R"(<Relationship Id="range" Target="https://example.com/range" TargetMode="External"/>)");
  // Links are looked up by the whole ref text. "D3:D4" is therefore a key of its own that the cell
  // D3 never matches, and of the two entries for H2 the later one stays.
  std::string links =
      "<hyperlinks>"
      R"(<hyperlink ref="D2" r:id="ext"/>)"
      R"(<hyperlink ref="E2" r:id="int"/>)"
      R"(<hyperlink ref="F2" r:id="other"/>)"
      R"(<hyperlink ref="G2" r:id="twice"/>)"
      R"(<hyperlink ref="D3:D4" r:id="range"/>)"
      R"(<hyperlink ref="H2" r:id="int"/><hyperlink ref="H2" r:id="ext"/>)"
      R"(<hyperlink ref="B1" r:id="int"/>)"
      R"(<hyperlink ref="J2" r:id="int"/>)"
      R"(<hyperlink ref="I2" location="A1"/>)"
      "</hyperlinks>";
  // Row 4 has no number in column A and is dropped, so the kept rows are the first row 2 at
  // position 0, row 3 at position 1 and the repeated row 2 at position 2.
  std::string rows =
      rowXML("1", cellXML("B1", "名前") + cellXML("C1", "https://example.com/header", "str")) +
      rowXML("2", cellXML("A2", "1") + cellXML("D2", "d") + cellXML("E2", "e") +
                      cellXML("F2", "f") + cellXML("G2", "g") + cellXML("H2", "h") +
                      cellXML("I2", "i") + cellXML("J2", "j") +
                      cellXML("K2", " https://example.com/spaced ", "str") +
                      cellXML("L2", "http://example.com", "str") +
                      cellXML("M2", "\u3000https://example.com/wide\t", "str") +
                      cellXML("N2", "HTTPS://EXAMPLE.COM/UPPER", "str")) +
      rowXML("3", cellXML("A3", "2") + cellXML("D3", "in range")) +
      rowXML("4", cellXML("A4", "abc", "str") +
                      cellXML("J4", "https://example.com/invalid-row", "str")) +
      rowXML("2", cellXML("A2", "1") + cellXML("D2", "again") +
                      cellXML("J2", "https://example.com/j2", "str"));
  snapshot s =
      read(book().sheet(rows, links).set("xl/worksheets/_rels/sheet1.xml.rels", sheetRels).zip());
  // The cases below index rows 0 to 2, so a wrong count has to end the test first.
  ASSERT_EQ(s.rows().size(), 3u);
  struct {
    std::size_t Row;
    // Counted from 0 for column A, so 3 is D and 7 is H.
    int Column;
    std::string_view Link;
  } cases[] = {
      {0, 3, "http://example.com/plain"},      // external: any target
      {0, 4, "https://example.com/internal"},  // internal https
      {0, 5, ""},                              // internal, not https
      {0, 6, "https://example.com/second"},    // later relationship of the same id wins
      {0, 7, "http://example.com/plain"},      // later hyperlink of the same cell wins
      {0, 8, ""},                              // no relationship id
      {1, 3, ""},                              // a range belongs to no cell
      {2, 3, "http://example.com/plain"},      // the repeated row 2 carries the same address
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.at(c.Row, c.Column).Link, c.Link) << "row " << c.Row << " column " << c.Column;
  EXPECT_EQ(s.header(1).Link, "https://example.com/internal");
  // The cells of one relationship view its one stored target, however many they are.
  EXPECT_EQ(s.at(0, 7).Link.data(), s.at(0, 3).Link.data());
  EXPECT_EQ(s.at(2, 3).Link.data(), s.at(0, 3).Link.data());
  EXPECT_EQ(s.header(1).Link.data(), s.at(0, 4).Link.data());

  // References come from cell texts, not from hyperlinks, and include the header and the dropped
  // row 4. The scheme is matched without regard to case or surrounding blanks, yet the text is
  // kept as stored. Comparing the whole map also proves absences, such as L2 with its plain http
  // address.
  EXPECT_EQ(references(s),
            (std::map<std::string, std::string_view>{
                {"C1", "https://example.com/header"},
                {"J2", "https://example.com/j2"},  // the later cell of the address wins
                {"J4", "https://example.com/invalid-row"},
                {"K2", " https://example.com/spaced "},
                {"M2", "\u3000https://example.com/wide\t"},
                {"N2", "HTTPS://EXAMPLE.COM/UPPER"},
            }));
}

}  // namespace
}  // namespace glimro::sheet
