/*
 * Runs whole workbooks through parseWorkbook and compares the snapshot, or the exact error
 * sentence, with what is expected. Large and realistic inputs are fixture files loaded from disk;
 * the others are built in memory by changing single parts of a small default workbook and zipping
 * it. Tests that expect success mostly go through read(), while tables that mix success and
 * failure use outcome() or look at the result themselves. The tables use EXPECT with the case's
 * name, so one bad case does not hide the next. No test depends on another, but the fixture tests
 * need the built fixture files.
 */
#include "sheet/xlsx/workbook.h"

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
#include "sheet/xlsx/zip.h"
#include "sheet/xlsx/zip_ahead.h"
#include "sheet/xlsx/zip_format.h"

namespace glimro::sheet {
namespace {

using namespace testing;

// The counts fit together: the numbers run from 1 to 20 without 9, which makes 19 distinct ones,
// and number 3 stands on two rows, which makes 20 rows. A change to the fixture has to keep these
// figures in step.
TEST(ParseWorkbook, ReadsTheMainSheetOfARealWorkbook) {
  std::string bytes = fixture("sample.xlsx");
  // fixture() returns an empty string for a file it cannot open, so this stops with a helpful
  // message before the reader complains about the bytes.
  ASSERT_FALSE(bytes.empty()) << "sample.xlsx missing: build the fixtures target";
  snapshot s = read(bytes);
  ASSERT_TRUE(s.Data);
  EXPECT_EQ(s.SheetName, kMain);
  EXPECT_EQ(s.SheetID, 0);
  EXPECT_EQ(s.FetchedAt, kFetched);
  EXPECT_EQ(s.rows().size(), 20u);
  EXPECT_EQ(s.Data->ByID.size(), 19u);
  EXPECT_EQ(s.MaxID, 20);
  EXPECT_EQ(s.Invalid, 1);
  EXPECT_TRUE(s.rowsNumbered(9).empty());
  // Asserted, not just expected, because the next lines index both rows. Rows that share a number
  // come in sheet order.
  ASSERT_EQ(s.rowsNumbered(3).size(), 2u);
  EXPECT_EQ(s.at(s.rowsNumbered(3)[0], kNameColumn).Text, "ガンマ");
  EXPECT_EQ(s.at(s.rowsNumbered(3)[1], kNameColumn).Text, "ガンマ二世");

  EXPECT_EQ(s.header(0).Text, "番号");
  EXPECT_EQ(s.header(kDeviceColumn).Text, "所持デバイス");
  // An empty header does not drop its column: the cell in row 2 of this same column has text
  // below.
  EXPECT_EQ(s.header(11).Text, "");

  // By sheet row: the index into rows() is the sheet row − 2 up to row 9, then − 5 after
  // the three rows (10, 11, 16) that are not data rows.
  auto row = [&](std::int64_t number) -> std::size_t {
    // Searches by sheet row, so the table below can use the row numbers seen in the workbook. An
    // unknown row is reported and index 0 returned, which lets the remaining cells still be
    // checked.
    for (std::size_t i = 0; i < s.rows().size(); ++i)
      if (s.rows()[i].SheetRow == number) return i;
    ADD_FAILURE() << "no sheet row " << number;
    return 0;
  };
  // Columns count from 0, so 3 is D and 11 is L. Text, formula and link are kept apart: a cell may
  // show a text and carry a link, or have a formula with an empty text. Spaces around a text, the
  // full-width one included, are kept.
  struct {
    std::int64_t Row;
    int Column;
    std::string_view Text, Formula, Link;
  } cells[] = {
      {2, 3, "https://drive.google.com/file/d/AlphaFile_01/view?usp=sharing", "", ""},
      {2, 11, "初期メンバー", "", ""},
      {3, 1, "ベータ", "", ""},  // rich text runs; the phonetic guide is left out
      {3, 7, "水の魔法使い", "", ""},
      {4, 3, "画像", "", "https://example.com/images/delta.png"},
      {4, 8, " パソコン ", "", ""},
      {5, 3, "範囲", "", ""},  // the range hyperlink D5:D6 belongs to no cell
      {5, 5, "女\u3000", "", ""},
      {6, 3, "範囲", "", ""},
      {7, 3, "http画像", "", "http://example.com/images/gamma2.png"},
      {8, 0, "7", "", ""},
      {8, 3, "", "IMAGE(\"https://example.com/images/eta.png\")", ""},
      {9, 3, "", "HYPERLINK($J$9,\"画像\")", ""},
      {12, 7, "一行目\n二行目\n三行目", "", ""},
      {13, 7, "<b>太字</b> & \"引用\" 'single'", "", ""},
      {15, 3, "", "image(\"https://example.com/images/lambda.png\")", ""},
  };
  for (const auto& c : cells) {
    cell got = s.at(row(c.Row), c.Column);
    EXPECT_EQ(got.Text, c.Text) << "row " << c.Row << " column " << c.Column;
    EXPECT_EQ(got.Formula, c.Formula) << "row " << c.Row << " column " << c.Column;
    EXPECT_EQ(got.Link, c.Link) << "row " << c.Row << " column " << c.Column;
  }
  // The size is in UTF-8 bytes, not in characters.
  EXPECT_EQ(s.at(row(14), 7).Text.size(), 1080u);
  EXPECT_EQ(s.at(row(2), 2).Text, "");  // column C is not stored

  // Only the cell names are compared as a set; the text is then checked for J9, the cell that the
  // HYPERLINK formula in D9 points to.
  std::set<std::string> keys;
  for (const auto& [key, text] : references(s)) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"D17", "D2", "D3", "J9"}));
  EXPECT_EQ(s.reference("J9"), "https://drive.google.com/file/d/ZetaFile_06/view");
}

// Reads the same file under the other sheet name. Asking for a column this sheet does not store
// gives an empty text, not a failure, for the header as for the rows.
TEST(ParseWorkbook, ReadsTheSingleSheetWithoutColumnsIAndL) {
  std::string bytes = fixture("sample.xlsx");
  ASSERT_FALSE(bytes.empty());
  snapshot s = read(bytes, kSingle);
  EXPECT_EQ(s.SheetName, kSingle);
  EXPECT_EQ(s.SheetID, 1062072438);
  EXPECT_EQ(s.MaxID, 8);
  ASSERT_EQ(s.rows().size(), 8u);
  EXPECT_EQ(s.at(0, kNameColumn).Text, "ペルキア一号");  // inline string
  EXPECT_EQ(s.header(kDeviceColumn).Text, "");
  for (std::size_t i = 0; i < s.rows().size(); ++i) {
    EXPECT_EQ(s.at(i, kDeviceColumn).Text, "") << i;
    EXPECT_EQ(s.at(i, 11).Text, "") << i;
  }
}

TEST(ParseWorkbook, ReadsTheLargeFixtures) {
  for (auto [name, rows] :
       {std::pair{"rows-1000.xlsx", 1000}, std::pair{"rows-50000.xlsx", 50000}}) {
    std::string bytes = fixture(name);
    ASSERT_FALSE(bytes.empty()) << name;
    snapshot s = read(bytes);
    EXPECT_EQ(s.rows().size(), static_cast<std::size_t>(rows)) << name;
    EXPECT_EQ(s.MaxID, rows) << name;
    EXPECT_EQ(s.Invalid, 0) << name;
    // Looks the last row up by its number and not by its position, so the index by number is
    // tested at full size too. In the first file, number 1000 must have the name ending in 1000号.
    EXPECT_EQ(s.at(s.rowsNumbered(rows)[0], kNameColumn).Text,
              "キャラクター" + std::to_string(rows) + "号");
  }
}

// Reads each workbook with and without members inflated ahead and expects equal rows, references
// and counts.
TEST(ParseWorkbook, ReadsTheSameFromMembersInflatedAhead) {
  for (const char* name : {"sample.xlsx", "rows-1000.xlsx"}) {
    const std::string bytes = fixture(name);
    ASSERT_FALSE(bytes.empty()) << name;
    zipInflateAhead ahead;
    std::string body;  // as a download's body grows
    // append() stops at the end of `bytes`, so the last piece may be shorter than 16384. The
    // string may move as it grows, so a later feed can see the same prefix at another address.
    while (body.size() < bytes.size()) {
      body.append(bytes, body.size(), 16384);
      ahead.feed(body);
    }
    result<zipArchive> archive = openZip(bytes);
    ASSERT_TRUE(archive) << name;
    // Makes sure the sheet member really was inflated ahead. Without this the comparison below
    // would also pass if nothing had been prepared and the reader had done all the work itself.
    // Members are looked up by the offset where their data starts.
    for (const zipEntry& e : archive->Entries) {
      if (e.Name == "xl/worksheets/sheet1.xml") {
        EXPECT_NE(ahead.find(zipFormat::dataStart(bytes, e.LocalHeaderOffset)), nullptr) << name;
      }
    }

    // The read gets `bytes`, while `ahead` was fed from `body`: equal contents in two different
    // buffers.
    result<snapshot> got = parseWorkbook(context(), bytes, kFetched, {}, &ahead);
    ASSERT_TRUE(got) << name << ": " << got.error().Message;
    snapshot plain = read(bytes);
    EXPECT_EQ(describeRows(*got), describeRows(plain)) << name;
    EXPECT_EQ(references(*got), references(plain)) << name;
    EXPECT_EQ(got->MaxID, plain.MaxID) << name;
    EXPECT_EQ(got->Invalid, plain.Invalid) << name;
  }
}

// Where an input breaks two rules, the expected sentence shows which check comes first. The
// oversized input is no ZIP archive either, yet it is refused for its size, and with an unknown
// sheet name the name is reported instead.
TEST(ParseWorkbook, RefusesByTheChecksInTheirOrder) {
  // One byte over the limit: 33,554,433 zero bytes.
  const std::string huge(kMaxWorkbookBytes + 1, '\0');
  // Sheet is the name asked for, absent for the main sheet. Offsets in the XML messages count
  // bytes of the part: `<workbook>` is 10 bytes long, so its missing end tag is reported at offset
  // 10. Parts passed to zip() are added after the default ones, so those cases hold sheet1.xml
  // twice and expect the later one to be read.
  struct {
    const char* Name;
    std::string Bytes;
    std::optional<std::string_view> Sheet;
    std::string Want;
  } cases[] = {
      {"unknown sheet, before the size", huge, "Sheet1", "検索対象のシート名が正しくありません。"},
      {"sheet name compared byte for byte", book().zip(), "テイマーとペルキア ",
       "検索対象のシート名が正しくありません。"},
      {"one byte over the size", huge, {}, "スプレッドシートのサイズが上限を超えています。"},
      {"a web page",
       "<!DOCTYPE html><html><body>ログイン</body></html>",
       {},
       "シートを取得できません。公開状態とインターネット接続を確認してください。"},
      {"no workbook part",
       book().remove("xl/workbook.xml").zip(),
       {},
       "シート内のデータが見つかりません：xl/workbook.xml"},
      {"member names are case-sensitive",
       book().remove("xl/workbook.xml").set("xl/Workbook.xml", "<workbook/>").zip(),
       {},
       "シート内のデータが見つかりません：xl/workbook.xml"},
      {"sheet not in the workbook",
       book()
           .set(
               "xl/workbook.xml",
               R"(<workbook><sheets><sheet name="テイマーとペルキア" id="rId1"/></sheets></workbook>)")
           .zip(),
       kSingle, "「ペルキア単体」シートが見つかりません。"},
      {"first entry of the name has no id",
       book()
           .set(
               "xl/workbook.xml",
               R"(<workbook><sheets><sheet name="テイマーとペルキア"/><sheet name="テイマーとペルキア" id="rId1"/></sheets></workbook>)")
           .zip(),
       {},
       "「テイマーとペルキア」シートが見つかりません。"},
      {"sheet entry outside sheets",
       book()
           .set("xl/workbook.xml",
                R"(<workbook><sheet name="テイマーとペルキア" id="rId1"/></workbook>)")
           .zip(),
       {},
       "「テイマーとペルキア」シートが見つかりません。"},
      {"no workbook relationships",
       book().remove("xl/_rels/workbook.xml.rels").zip(),
       {},
       "シート内のデータが見つかりません：xl/_rels/workbook.xml.rels"},
      {"no sheet part",
       book().remove("xl/worksheets/sheet1.xml").zip(),
       {},
       "シート内のデータが見つかりません：xl/worksheets/sheet1.xml"},
      {"workbook part not XML",
       book().set("xl/workbook.xml", "<workbook>").zip(),
       {},
       "xml: the input ends inside an element at offset 10"},
      {"sheet part in another compression",
       book().zip({zipMember("xl/worksheets/sheet1.xml", sheetXML("")).method(12)}),
       {},
       "zip: unsupported compression method 12"},
      {"sheet part damaged",
       book().zip({zipMember("xl/worksheets/sheet1.xml", sheetXML("")).crc(7)}),
       {},
       "zip: checksum error"},
      {"sheet part bigger than declared (bomb)",
       book().zip({zipMember("xl/worksheets/sheet1.xml", sheetXML(std::string(1 << 20, ' ')))
                       .declared(1000)}),
       {},
       "zip: member is larger than its declared size"},
      {"entity expansion in the sheet part",
       book()
           .set(
               "xl/worksheets/sheet1.xml",
               R"(<!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><worksheet>&b;</worksheet>)")
           .zip(),
       {},
       "xml: document type declarations are not allowed at offset 0"},
      {"invalid UTF-8 in the shared strings",
       book().set("xl/sharedStrings.xml", "<sst><si><t>\xE3\x81</t></si></sst>").zip(),
       {},
       "xml: invalid UTF-8 at offset 12"},
      {"broken sheet relationships",
       book().set("xl/worksheets/_rels/sheet1.xml.rels", "<Relationships>").zip(),
       {},
       "xml: the input ends inside an element at offset 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.Bytes, c.Sheet), c.Want) << c.Name;
}

TEST(ParseWorkbook, DeclaredSizesAreBoundedWhetherReadOrNot) {
  // The unpacked size of the default parts, which the bound counts along with the extra members.
  std::uint64_t parts = 0;
  for (const auto& [name, xml] : book().Parts) parts += xml.size();
  // The member holds three bytes whatever size it declares. It belongs to no sheet and is not
  // read, so only the check of declared sizes can refuse it.
  auto filler = [&](std::uint64_t declared) {
    return zipMember("xl/media/image1.png", "png")
        .stored()
        .declared(static_cast<std::uint32_t>(declared));
  };
  // Extra is filled in afterwards, because the declared sizes depend on `parts`.
  struct {
    const char* Name;
    std::vector<zipMember> Extra;
    std::string Want;
  } cases[] = {
      {"all members exactly at the bound", {}, "ok"},
      {"one byte over, in a member never read", {}, "展開後のスプレッドシートが大きすぎます。"},
      {"one member over the bound", {}, "展開後のスプレッドシートが大きすぎます。"},
      {"repeated names count twice", {}, "展開後のスプレッドシートが大きすぎます。"},
  };
  // The default parts and this member together declare exactly 134,217,728 bytes, the largest
  // total accepted; the next case adds one.
  cases[0].Extra.push_back(filler(kMaxUnpackedBytes - parts));
  cases[1].Extra.push_back(filler(kMaxUnpackedBytes - parts + 1));
  cases[2].Extra.push_back(filler(kMaxUnpackedBytes + 1));
  cases[3].Extra.push_back(filler(kMaxUnpackedBytes / 2));
  // Two halves of 67,108,864 bytes reach the bound by themselves, and the default parts push the
  // total over it. Counted once for their shared name, they would fit.
  cases[3].Extra.push_back(filler(kMaxUnpackedBytes / 2));
  for (auto& c : cases) EXPECT_EQ(outcome(book().zip(std::move(c.Extra))), c.Want) << c.Name;
}

TEST(ParseWorkbook, AcceptsAWorkbookOfExactlyTheLargestSize) {
  std::string base = book().zip();
  // A stored member adds 30 + 46 bytes of headers and twice its name to the archive.
  const std::string name = "xl/media/filler.bin";
  // Works back from the limit to the filler's length. The name has 19 bytes and is written twice,
  // so the member costs 76 + 38 = 114 bytes besides its content.
  std::size_t fill = kMaxWorkbookBytes - base.size() - 76 - 2 * name.size();
  std::string bytes = book().zip({zipMember(name, std::string(fill, 'x')).stored()});
  // Checks the sum above first, so a change in how the archive is written fails here and not as a
  // puzzling outcome.
  ASSERT_EQ(bytes.size(), kMaxWorkbookBytes);
  EXPECT_EQ(outcome(bytes), "ok");
}

// The default sheets differ in B2, "main" in sheet1.xml and "single" in sheet2.xml, so that cell
// tells which part a target led to.
TEST(ParseWorkbook, ResolvesTheSheetPartFromItsRelationship) {
  auto rels = [](std::string items) {
    return book().set("xl/_rels/workbook.xml.rels", relationshipsXML(items)).zip();
  };
  // Without a mode the attribute is left out, and such a relationship counts as internal.
  auto rel = [](std::string target, std::string_view mode = "") {
    std::string r = R"(<Relationship Id="rId1" Target=")" + target + "\"";
    if (!mode.empty()) r += " TargetMode=\"" + std::string(mode) + "\"";
    return r + "/>";
  };
  struct {
    const char* Name;
    std::string Bytes;
    std::string Want;  // name in B2 of the part read, or the error
  } cases[] = {
      {"absolute", rels(rel("/xl/worksheets/sheet2.xml")), "single"},
      {"relative to xl", rels(rel("worksheets/sheet2.xml")), "single"},
      {"cleaned", rels(rel("./worksheets//x/../sheet2.xml")), "single"},
      {"out of xl", rels(rel("../sheet2.xml")), "シートの参照先が正しくありません。"},
      {"absolute outside xl", rels(rel("/sheet2.xml")), "シートの参照先が正しくありません。"},
      {"double slash stays rooted", rels(rel("//xl/worksheets/sheet2.xml")),
       "シートの参照先が正しくありません。"},
      {"only xl", rels(rel("")), "シートの参照先が正しくありません。"},
      {"external ignored", rels(rel("worksheets/sheet2.xml", "External")),
       "シートの参照先が正しくありません。"},
      {"external ignored, internal used",
       rels(rel("worksheets/sheet1.xml") + rel("worksheets/sheet2.xml", "External")), "main"},
      {"last match wins", rels(rel("worksheets/sheet1.xml") + rel("worksheets/sheet2.xml")),
       "single"},
      {"last match wins even when bad", rels(rel("worksheets/sheet1.xml") + rel("../x.xml")),
       "シートの参照先が正しくありません。"},
      {"no match", rels(R"(<Relationship Id="rId9" Target="worksheets/sheet1.xml"/>)"),
       "シートの参照先が正しくありません。"},
      {"resolved part missing", rels(rel("worksheets/sheet3.xml")),
       "シート内のデータが見つかりません：xl/worksheets/sheet3.xml"},
  };
  for (const auto& c : cases) {
    result<snapshot> s = parseWorkbook(c.Bytes, kFetched);
    // Both branches are made std::string, since the cell's text is a view and the message is not.
    std::string got = s ? std::string(s->at(0, kNameColumn).Text) : s.error().Message;
    EXPECT_EQ(got, c.Want) << c.Name;
  }
}

TEST(ParseWorkbook, ReadsOnlyTheRootElementOfEachPart) {
  // Elements are recognised with a namespace prefix too, here x: on each of them.
  std::string prefixed =
      R"(<?xml version="1.0" encoding="UTF-8"?><x:worksheet xmlns:x="urn:x"><x:sheetData><x:row r="2">)"
      R"(<x:c r="A2"><x:v>3</x:v></x:c></x:row></x:sheetData></x:worksheet>)";
  // The text after the root's end tag is not well-formed XML, yet the read succeeds because it
  // stops at that tag.
  EXPECT_EQ(describeRows(
                read(book().set("xl/worksheets/sheet1.xml", prefixed + "<garbage & more").zip())),
            "2:A=3");
  // A row counts only directly inside sheetData. The one wrapped in another element is skipped
  // with all its cells, so number 2 does not appear.
  EXPECT_EQ(
      describeRows(read(book()
                            .sheet(rowXML("2", cellXML("A2", "1")) +
                                   "<other><row r=\"3\"><c r=\"A3\"><v>2</v></c></row></other>")
                            .zip())),
      "2:A=1");
}

// Texts past the pool's chunk and past the point where collected text jumps to the part's
// size are taken over rather than copied: each must still read whole and in its place.
TEST(ParseWorkbook, ReadsLongTextsWhole) {
  const std::string big(3 << 20, 'x');
  // The texts are equal except for their last letter, so one cut short or put in another's place
  // is noticed.
  const std::string shared = big + "s", value = big + "v", inlined = big + "i", formula = big + "f";
  // One row takes a long text by each route: shared string, plain string value, inline string and
  // formula. G5 comes last and uses the short shared string, which must still be right after the
  // long ones.
  snapshot s = read(
      book()
          .set("xl/sharedStrings.xml", sharedStringsXML({"<t>short</t>", "<t>" + shared + "</t>"}))
          .sheet(rowXML(
              "5", cellXML("A5", "1") + cellXML("B5", "1", "s") + cellXML("D5", value, "str") +
                       R"(<c r="E5" t="inlineStr"><is><t>)" + inlined + "</t></is></c>" +
                       R"(<c r="F5"><f>)" + formula + "</f><v>0</v></c>" + cellXML("G5", "0", "s")))
          .zip());
  ASSERT_EQ(s.rows().size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure does not print texts of 3 MiB.
  EXPECT_TRUE(s.at(0, 1).Text == shared);
  EXPECT_TRUE(s.at(0, 3).Text == value);
  EXPECT_TRUE(s.at(0, 4).Text == inlined);
  EXPECT_TRUE(s.at(0, 5).Formula == formula);
  // The stored result of a formula is kept as the text beside the formula.
  EXPECT_EQ(s.at(0, 5).Text, "0");
  EXPECT_EQ(s.at(0, 6).Text, "short");
}

// A read whose context has ended stops with the cancellation message; the checks before the
// first member is read still come first.
TEST(ParseWorkbook, StopsOnceItsContextHasEnded) {
  // Cancelled before the read starts, so the outcome does not depend on timing.
  context ended;
  ended.cancel();
  const std::string bytes = book().zip();
  result<snapshot> s = parseWorkbook(ended, bytes, kFetched);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message, kReadCancelledMessage);
  EXPECT_TRUE(s.error().is(errorKind::cancelled));
  // The name is checked before the context is looked at, so the unknown sheet is reported even
  // though the read was cancelled.
  s = parseWorkbook(ended, bytes, kFetched, "no such sheet");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message, "検索対象のシート名が正しくありません。");
  // A context that lives on changes nothing.
  EXPECT_TRUE(parseWorkbook(context(), bytes, kFetched));
}

}  // namespace
}  // namespace glimro::sheet
