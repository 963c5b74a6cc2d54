/*
 * Builds small xlsx archives in memory, runs them through parseWorkbook and checks the snapshot or
 * the error message that comes back. The XML helpers make cells, rows and parts as plain strings,
 * book gathers the parts and packs them, and read or outcome hands the bytes to the parser. A case
 * usually starts from the default parts of book and changes just what it is about, so the result
 * can be traced to that change. Three tests read ready-made workbooks from disk instead and need
 * those fixtures built beforehand. Error messages are compared as whole strings, so a change of
 * wording in the parser has to be repeated here.
 */
#include "sheet/workbook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sheet/text.h"
#include "sheet/zip_writer_test_util.h"

namespace glimro::sheet {
namespace {

using testing::makeZip;
using testing::zipMember;

// Has to match the sheet name in the default xl/workbook.xml byte for byte. It is also the sheet
// that the tests expect when they pass no name.
constexpr std::string_view kMain = "テイマーとペルキア";
constexpr std::string_view kSingle = "ペルキア単体";
// A fixed moment handed to the parser, so that FetchedAt can be compared for equality instead of
// against a running clock.
const auto kFetched = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// Starts with a space because it is glued straight onto a tag name, as in "<sst" + kNS. The r
// prefix declared here is what the r:id attributes of sheets and hyperlinks rely on.
constexpr std::string_view kNS =
    R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// Nothing is escaped: address and value go into the markup as they are, so text with & or < must
// come already escaped. An empty type leaves the t attribute out altogether, which is how a plain
// number is stored.
std::string cellXML(std::string_view address, std::string_view value, std::string_view type = "") {
  std::string c = "<c r=\"" + std::string(address) + "\"";
  if (!type.empty()) c += " t=\"" + std::string(type) + "\"";
  return c + "><v>" + std::string(value) + "</v></c>";
}

// The number is text rather than an integer so that cases can write row numbers such as "abc", "
// +5 " or one beyond 64 bits.
std::string rowXML(std::string_view number, std::string_view cells) {
  return "<row r=\"" + std::string(number) + "\">" + std::string(cells) + "</row>";
}

// What is passed as after stands behind the closing sheetData tag, the place for hyperlinks.
// Anything meant to be inside sheetData belongs in rows, even if it is not a row.
std::string sheetXML(std::string_view rows, std::string_view after = "") {
  return "<worksheet" + std::string(kNS) + "><sheetData>" + std::string(rows) + "</sheetData>" +
         std::string(after) + "</worksheet>";
}

// Each item is the inner markup of one si element, not plain text, so runs and phonetic guides can
// be written. Its position, counted from 0, is the index that a cell of type "s" refers to.
std::string sharedStringsXML(std::initializer_list<std::string_view> items) {
  std::string s = "<sst" + std::string(kNS) + ">";
  for (std::string_view i : items) s += "<si>" + std::string(i) + "</si>";
  return s + "</sst>";
}

std::string relationshipsXML(std::string_view items) {
  return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         std::string(items) + "</Relationships>";
}

// The parts of a workbook by member name, in archive order. The main sheet is
// xl/worksheets/sheet1.xml, the single sheet xl/worksheets/sheet2.xml.
struct book {
  // A vector and not a map, since the archive order is part of what is tested. The two
  // relationships use both forms of target, one relative to xl and one absolute. B2 differs
  // between the sheets, "main" against "single", so a test can tell from the name column which
  // part was read.
  std::vector<std::pair<std::string, std::string>> Parts = {
      {"xl/workbook.xml", "<workbook" + std::string(kNS) + "><sheets>" +
                              R"(<sheet name="テイマーとペルキア" sheetId="1" r:id="rId1"/>)" +
                              R"(<sheet name="ペルキア単体" sheetId="2" r:id="rId2"/>)" +
                              "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       relationshipsXML(R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
                        R"(<Relationship Id="rId2" Target="/xl/worksheets/sheet2.xml"/>)")},
      {"xl/sharedStrings.xml", sharedStringsXML({"<t>zero</t>", "<t>one</t>"})},
      {"xl/worksheets/sheet1.xml",
       sheetXML(rowXML("2", cellXML("A2", "1") + cellXML("B2", "main")))},
      {"xl/worksheets/sheet2.xml",
       sheetXML(rowXML("2", cellXML("A2", "1") + cellXML("B2", "single")))},
  };

  // Callable on a temporary only, and returns a reference to that same temporary. A chain must
  // therefore end in zip() within one expression; keeping the returned reference in a variable
  // would leave it dangling. A known name is replaced in place and keeps its position in the
  // archive, a new one goes to the end.
  book&& set(std::string name, std::string xml) && {
    for (auto& [n, x] : Parts)
      if (n == name) {
        x = std::move(xml);
        return std::move(*this);
      }
    Parts.emplace_back(std::move(name), std::move(xml));
    return std::move(*this);
  }
  book&& remove(std::string_view name) && {
    // Removing a name that is not there changes nothing and reports nothing, so a misspelt name
    // would leave the default part in the archive.
    std::erase_if(Parts, [&](const auto& p) { return p.first == name; });
    return std::move(*this);
  }
  // Replaces the main sheet as a whole; the default row 2 with "main" is gone afterwards, while
  // the shared strings and the single sheet stay.
  book&& sheet(std::string rows, std::string after = "") && {
    return std::move(*this).set("xl/worksheets/sheet1.xml", sheetXML(rows, after));
  }
  // The extra members follow all parts. An extra with the name of a part does not replace it: the
  // archive then holds both, and the cases that add a second sheet1.xml with a wrong checksum or
  // method expect the later one to be read.
  std::string zip(std::vector<zipMember> extra = {}) const {
    std::vector<zipMember> members;
    for (const auto& [name, xml] : Parts) members.emplace_back(name, xml);
    for (auto& m : extra) members.push_back(std::move(m));
    return makeZip(members);
  }
};

// The read's error message, or "ok".
std::string outcome(std::string_view bytes, std::optional<std::string_view> name = {}) {
  // With no name the optional is passed on empty, which leaves the choice of sheet to the parser.
  result<snapshot> s = parseWorkbook(bytes, kFetched, name);
  return s ? "ok" : s.error().Message;
}

// For input that should parse. Callers often pass a temporary archive that is destroyed before
// they look at the result, so a snapshot must own its texts and must not point into the bytes it
// was read from.
snapshot read(std::string_view bytes, std::optional<std::string_view> name = {}) {
  result<snapshot> s = parseWorkbook(bytes, kFetched, name);
  // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failure the
  // caller goes on with a default snapshot, and tests that index into rows have to check the size
  // first.
  EXPECT_TRUE(s) << s.error().Message;
  return s ? std::move(*s) : snapshot{};
}

// The rows of a snapshot in one line: "number:A|B|…" per row, stored columns with text only.
std::string describeRows(const snapshot& s) {
  std::string out;
  for (std::size_t i = 0; i < s.rows().size(); ++i) {
    out += (i ? " " : "") + std::to_string(s.rows()[i].Number) + ":";
    bool first = true;
    // Walks the stored columns and not the cells of the sheet, so text in a column that is not
    // stored, such as C, does not show up here. Formulas and links are left out as well.
    for (int column : kStoredColumns) {
      cell c = s.at(i, column);
      if (c.Text.empty()) continue;
      // Adding the column to 'A' gives the right letter for columns 0 to 25 only; cellName handles
      // the longer names.
      out += (first ? "" : "|") + std::string(1, static_cast<char>('A' + column)) + "=" +
             std::string(c.Text);
      first = false;
    }
  }
  return out;
}

// The name of a cell, such as "D12".
std::string cellName(cellPosition at) {
  std::string letters;
  // Column letters count from 1 without a zero digit, hence the + 1 before the loop and the - 1
  // inside it. Column 25 gives n = 26, so 25 % 26 is Z and 25 / 26 ends the loop. Column 27 gives
  // n = 28: first B, then n = 1 and A in front, which makes AB.
  for (int n = at.Column + 1; n > 0; n = (n - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  return letters + std::to_string(at.Row);
}

// References as cell name → text.
std::map<std::string, std::string_view> references(const snapshot& s) {
  // The values are views of texts held by the snapshot, which must outlive the map. Should a cell
  // occur twice among the entries, the later one would overwrite the earlier.
  std::map<std::string, std::string_view> out;
  for (const auto& e : s.Data->References.entries()) out[cellName(e.Cell)] = s.Data->Texts[e.Text];
  return out;
}

std::string fixture(std::string_view name) {
  // The directory comes from the environment, with the working directory as fallback when the
  // variable is not set.
  const char* dir = std::getenv("GLIMRO_BINARY_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/fixtures/" + std::string(name),
                   std::ios::binary);
  // A file that cannot be opened yields an empty string and no error, which is why the callers
  // assert that the bytes are not empty before parsing them.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ParseWorkbook, ReadsTheMainSheetOfARealWorkbook) {
  std::string bytes = fixture("sample.xlsx");
  ASSERT_FALSE(bytes.empty()) << "sample.xlsx missing: build the fixtures target";
  // No sheet name is given, so this also checks that the main sheet is the default.
  snapshot s = read(bytes);
  ASSERT_TRUE(s.Data);
  EXPECT_EQ(s.SheetName, kMain);
  EXPECT_EQ(s.SheetID, 0);
  EXPECT_EQ(s.FetchedAt, kFetched);
  // The counts hang together. The numbers run from 1 to 20 without 9, which makes 19 different
  // ones; 3 is used twice, which makes 20 rows. The row counted as invalid is not among them.
  EXPECT_EQ(s.rows().size(), 20u);
  EXPECT_EQ(s.Data->ByID.size(), 19u);
  EXPECT_EQ(s.MaxID, 20);
  EXPECT_EQ(s.Invalid, 1);
  EXPECT_TRUE(s.rowsNumbered(9).empty());
  // An ASSERT, because the next two lines index into the list. Rows with the same number are kept
  // side by side in sheet order; the second does not replace the first.
  ASSERT_EQ(s.rowsNumbered(3).size(), 2u);
  EXPECT_EQ(s.at(s.rowsNumbered(3)[0], kNameColumn).Text, "ガンマ");
  EXPECT_EQ(s.at(s.rowsNumbered(3)[1], kNameColumn).Text, "ガンマ二世");

  EXPECT_EQ(s.header(0).Text, "番号");
  EXPECT_EQ(s.header(kDeviceColumn).Text, "所持デバイス");
  EXPECT_EQ(s.header(11).Text, "");

  // By sheet row: the index into rows() is the sheet row − 2 up to row 9, then − 5 after
  // the three rows (10, 11, 16) that are not data rows.
  auto row = [&](std::int64_t number) -> std::size_t {
    // Searches by the number stored with the row, so the table below can use the row numbers seen
    // in the sheet although rows() leaves some of them out.
    for (std::size_t i = 0; i < s.rows().size(); ++i)
      if (s.rows()[i].Number == number) return i;
    // Records the failure without stopping, as the lambda has to return an index. The remaining
    // comparisons for that entry then run against the first row and may report follow-up failures.
    ADD_FAILURE() << "no sheet row " << number;
    return 0;
  };
  // Text, Formula and Link are separate: a cell with a formula can have an empty text, and the
  // formula is kept without a leading equals sign and in its original letter case. Spaces around a
  // text and line breaks within it are kept too, so lookups that want trimmed text must trim it
  // themselves.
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
  // The size is in bytes of UTF-8, not in characters.
  EXPECT_EQ(s.at(row(14), 7).Text.size(), 1080u);
  EXPECT_EQ(s.at(row(2), 2).Text, "");  // column C is not stored

  std::set<std::string> keys;
  for (const auto& [key, text] : references(s)) keys.insert(key);
  // Compared as a set of names, so the order is that of strings, with D17 before D2. J9 is the
  // cell that the HYPERLINK formula in row 9 points to.
  EXPECT_EQ(keys, (std::set<std::string>{"D17", "D2", "D3", "J9"}));
  EXPECT_EQ(s.reference("J9"), "https://drive.google.com/file/d/ZetaFile_06/view");
}

TEST(ParseWorkbook, ReadsTheSingleSheetWithoutColumnsIAndL) {
  std::string bytes = fixture("sample.xlsx");
  ASSERT_FALSE(bytes.empty());
  snapshot s = read(bytes, kSingle);
  EXPECT_EQ(s.SheetName, kSingle);
  // The single sheet reports an id of its own, where the main sheet above reports 0.
  EXPECT_EQ(s.SheetID, 1062072438);
  EXPECT_EQ(s.MaxID, 8);
  ASSERT_EQ(s.rows().size(), 8u);
  EXPECT_EQ(s.at(0, kNameColumn).Text, "ペルキア一号");  // inline string
  EXPECT_EQ(s.header(kDeviceColumn).Text, "");
  // Columns that the sheet lacks must read as empty cells in each row rather than fail, so callers
  // can use the same column constants for both sheets.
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
    // In these fixtures the numbers run up to the row count, so looking up the count finds the
    // last character, whose name ends in the same number. That shows the index reaches the end of
    // the sheet.
    EXPECT_EQ(s.at(s.rowsNumbered(rows)[0], kNameColumn).Text,
              "キャラクター" + std::to_string(rows) + "号");
  }
}

TEST(ParseWorkbook, RefusesByTheChecksInTheirOrder) {
  // One byte too long and all zeros, so it is no archive either. Getting the size message proves
  // that the size is checked before the archive is opened, and the first case proves that the
  // sheet name is checked even earlier.
  const std::string huge(kMaxWorkbookBytes + 1, '\0');
  // An empty Sheet stands for the default sheet. Offsets in the XML messages are bytes from the
  // start of the part, counted from 0: in the shared strings case "<sst><si><t>" takes 5 + 4 + 3 =
  // 12 bytes, so the cut-off character is reported at 12. An unclosed "<workbook>" is reported at
  // its end, 10.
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
  // What the default parts take up unpacked. The fillers are measured against the rest, so the
  // exact-bound case keeps fitting when a default part changes its length.
  std::uint64_t parts = 0;
  for (const auto& [name, xml] : book().Parts) parts += xml.size();
  // The member really holds three bytes and merely declares the given size. That lets the bound be
  // tested without allocating so much memory, and works because the reader has no need to unpack
  // this member. The declared size is a 32-bit field, so the value has to fit in it.
  auto filler = [&](std::uint64_t declared) {
    return zipMember("xl/media/image1.png", "png")
        .stored()
        .declared(static_cast<std::uint32_t>(declared));
  };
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
  // Parts plus filler come to exactly kMaxUnpackedBytes, which is still accepted; the next case
  // declares one byte more and is refused.
  cases[0].Extra.push_back(filler(kMaxUnpackedBytes - parts));
  cases[1].Extra.push_back(filler(kMaxUnpackedBytes - parts + 1));
  cases[2].Extra.push_back(filler(kMaxUnpackedBytes + 1));
  // Two halves under one name reach the bound by themselves, and the default parts push the sum
  // over it. If a repeated name were counted once, this case would pass as "ok".
  cases[3].Extra.push_back(filler(kMaxUnpackedBytes / 2));
  cases[3].Extra.push_back(filler(kMaxUnpackedBytes / 2));
  // The extra members are moved out of the table, so each case can be packed only once.
  for (auto& c : cases) EXPECT_EQ(outcome(book().zip(std::move(c.Extra))), c.Want) << c.Name;
}

TEST(ParseWorkbook, AcceptsAWorkbookOfExactlyTheLargestSize) {
  std::string base = book().zip();
  // A stored member adds 30 + 46 bytes of headers and twice its name to the archive.
  const std::string name = "xl/media/filler.bin";
  // The name has 19 bytes, so the new member costs 76 + 38 = 114 bytes besides its content. The
  // end record of the archive is already counted in base.
  std::size_t fill = kMaxWorkbookBytes - base.size() - 76 - 2 * name.size();
  // Stored and not compressed, because a run of equal letters would shrink and the archive would
  // miss the size aimed at.
  std::string bytes = book().zip({zipMember(name, std::string(fill, 'x')).stored()});
  // Guards the arithmetic above: if the archive writer changed its layout, the test would stop
  // here instead of checking some other size.
  ASSERT_EQ(bytes.size(), kMaxWorkbookBytes);
  EXPECT_EQ(outcome(bytes), "ok");
}

TEST(ParseWorkbook, ResolvesTheSheetPartFromItsRelationship) {
  // Replaces all workbook relationships, so rId2 is gone as well and the main sheet's rId1 is
  // resolved from the given items alone.
  auto rels = [](std::string items) {
    return book().set("xl/_rels/workbook.xml.rels", relationshipsXML(items)).zip();
  };
  // An empty mode leaves the TargetMode attribute out, which counts as internal.
  auto rel = [](std::string target, std::string_view mode = "") {
    std::string r = R"(<Relationship Id="rId1" Target=")" + target + "\"";
    if (!mode.empty()) r += " TargetMode=\"" + std::string(mode) + "\"";
    return r + "/>";
  };
  // A relative target is resolved against xl and then cleaned: "./worksheets//x/../sheet2.xml"
  // becomes xl/worksheets/sheet2.xml. The result has to lie below xl, so "../sheet2.xml" is
  // refused, and so is an empty target, which leaves just xl. The last internal relationship with
  // the id decides even if its target is bad; there is no falling back to an earlier good one.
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
    // Index 0 is the first data row of whichever part was read, so the name there identifies the
    // part.
    std::string got = s ? std::string(s->at(0, kNameColumn).Text) : s.error().Message;
    EXPECT_EQ(got, c.Want) << c.Name;
  }
}

TEST(ParseWorkbook, RefusesBadRowsAddressesAndStringReferences) {
  auto one = [](std::string row) { return book().sheet(row).zip(); };
  // Gives row 5 a valid number, so that a case expecting "ok" differs from an ordinary row just in
  // the detail it tests.
  const std::string ok = cellXML("A5", "1");
  // Two kinds of failure are told apart. A row number that is no integer fails while the part is
  // decoded and carries the xml prefix; one that is an integer outside 1 to 1048576 fails when the
  // rows are checked. Row numbers may have spaces around them, string indexes may not, though both
  // accept a plus sign. XFD is column 24 * 676 + 6 * 26 + 4 = 16384, the last one allowed. The
  // default shared strings hold two items, so index 2 is the first one out of range.
  struct {
    const char* Name;
    std::string Bytes;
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
  // The malformed case reports offset 39 because the tags before the stray end tag take 11 + 11 +
  // 12 + 5 bytes.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.Bytes), c.Want) << c.Name;
}

TEST(ParseWorkbook, SettlesCellTextsByType) {
  // Index 1 joins its direct text and its runs to "abc" and drops the phonetic guide. Index 2
  // joins "x" and " y " with the spaces kept. Index 3 is an empty string, which describeRows
  // skips, so F5 is missing from the expected line.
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
    // A row without a number in column A would not appear in rows(), so A5 is put in front when
    // the case does not bring it. The search includes the quotes so that it matches the whole
    // address and not the end of a longer one such as BA5.
    std::string cells =
        c.Cells.find("\"A5\"") == std::string::npos ? cellXML("A5", "1") + c.Cells : c.Cells;
    snapshot s = read(book().set("xl/sharedStrings.xml", shared).sheet(rowXML("5", cells)).zip());
    EXPECT_EQ(describeRows(s), c.Want) << c.Name;
  }
}

TEST(ParseWorkbook, NumbersColumnAAndBuildsTheIndex) {
  // Column A alone is normalised: "7.0" becomes 7 here but stays as it is in column B in the test
  // above. Text that is no positive whole number counts as invalid, whereas a blank or missing
  // cell is passed over without being counted. Full-width digits are read as 12 while the text
  // keeps its original form. Row 1 counts neither as data nor as invalid.
  struct {
    const char* Name;
    std::string Rows;
    std::string Want;  // describeRows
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
    // Every row stands in the list of its own number, in ascending order.
    std::size_t listed = 0;
    // Together these checks show that the index holds each row exactly once. Matching the number
    // keeps a row out of foreign lists, strictly ascending positions rule out repeats within a
    // list, and the total rules out missing rows.
    s.Data->ByID.forEach([&](std::int64_t n, std::span<const std::uint32_t> rows) {
      listed += rows.size();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // Reads the number again from the stored text, so the text and the index have to agree
        // even when the digits are full-width.
        EXPECT_EQ(positiveInteger(s.at(rows[i], 0).Text), n) << c.Name;
        if (i) {
          EXPECT_LT(rows[i - 1], rows[i]) << c.Name;
        }
      }
    });
    // For the rows numbered 12, 4, 12 the lists are {0, 2} and {1}, so three positions are listed
    // for three rows.
    EXPECT_EQ(listed, s.rows().size()) << c.Name;
  }
  snapshot s = read(book()
                        .sheet(rowXML("9", cellXML("A9", "12")) + rowXML("3", cellXML("A3", "4")) +
                               rowXML("9", cellXML("A9", "12")))
                        .zip());
  ASSERT_EQ(s.rowsNumbered(12).size(), 2u);
  // The list holds positions in rows(), not sheet row numbers. Both rows claim to be sheet row 9,
  // so only the positions 0 and 2 tell them apart.
  EXPECT_EQ(s.rowsNumbered(12)[0], 0u);
  EXPECT_EQ(s.rowsNumbered(12)[1], 2u);
}

TEST(ParseWorkbook, HeaderRow) {
  snapshot none = read(book().sheet(rowXML("2", cellXML("A2", "1"))).zip());
  // A sheet without row 1 is accepted, and its header cells read as empty.
  EXPECT_EQ(none.header(0).Text, "");
  snapshot two = read(book()
                          .sheet(rowXML("1", cellXML("A1", "first") + cellXML("B1", "名前")) +
                                 rowXML("1", cellXML("A1", "番号") + cellXML("Z1", "not stored")))
                          .zip());
  // B1 was given in the first row 1 alone. Merging the two rows would have kept it, so the empty
  // text in the next check shows that the replacement covers the whole row.
  EXPECT_EQ(two.header(0).Text, "番号");
  EXPECT_EQ(two.header(1).Text, "");  // the second row 1 replaced the first whole
  EXPECT_TRUE(two.rows().empty());
}

TEST(ParseWorkbook, KeepsLinksAndReferences) {
  // An external target is taken as it is, an internal one only if it is an https address. That is
  // why "int" and "other" differ although both lack a TargetMode. "twice" checks which of two
  // relationships with the same id is used.
  std::string sheetRels = relationshipsXML(
      R"(<Relationship Id="ext" Target="http://example.com/plain" TargetMode="External"/>)"
      R"(<Relationship Id="int" Target="https://example.com/internal"/>)"
      R"(<Relationship Id="other" Target="#Sheet2!A1"/>)"
      R"(<Relationship Id="twice" Target="https://example.com/first"/>)"
      R"(<Relationship Id="twice" Target="https://example.com/second"/>)"
      R"(<Relationship Id="range" Target="https://example.com/range" TargetMode="External"/>)");
  // These elements stand behind the rows in the part, so the reader meets a link after the cell it
  // belongs to. They address cells by name, which is why both rows numbered 2 get the same link in
  // D2.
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
  // Mixes cells whose text is an https address with near misses. L2 has plain http and is not kept
  // as a reference; K2 and M2 have blanks around the address and N2 is in capitals, and these are
  // kept with their text unchanged.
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
  // Row 4 has no valid number and is left out, while the repeated row 2 counts again: positions 0,
  // 1 and 2 are the sheet rows 2, 3 and 2.
  ASSERT_EQ(s.rows().size(), 3u);
  struct {
    std::size_t Row;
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
  // Links are attached to the header row as well, not just to data rows.
  EXPECT_EQ(s.header(1).Link, "https://example.com/internal");

  // References cover more than the stored data: C1 lies in the header and in a column that is not
  // stored, and J4 in a row refused as invalid. A formula elsewhere can point at such a cell. The
  // value is the cell's own text, not the target of its hyperlink, as J2 shows.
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

TEST(ParseWorkbook, ReadsOnlyTheRootElementOfEachPart) {
  // Elements are matched by their local name, whatever the prefix and its namespace, so x:row
  // counts as a row.
  std::string prefixed =
      R"(<?xml version="1.0" encoding="UTF-8"?><x:worksheet xmlns:x="urn:x"><x:sheetData><x:row r="2">)"
      R"(<x:c r="A2"><x:v>3</x:v></x:c></x:row></x:sheetData></x:worksheet>)";
  EXPECT_EQ(describeRows(
                read(book().set("xl/worksheets/sheet1.xml", prefixed + "<garbage & more").zip())),
            "2:A=3");
  // Here the foreign element sits inside sheetData. A row nested in an unknown element is skipped
  // with it, so row 3 must not appear.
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
  // 3 MiB of the same letter. The texts below differ in their last byte alone, so both a lost end
  // and two texts taken for one another are noticed.
  const std::string big(3 << 20, 'x');
  const std::string shared = big + "s", value = big + "v", inlined = big + "i", formula = big + "f";
  snapshot s = read(
      book()
          .set("xl/sharedStrings.xml", sharedStringsXML({"<t>short</t>", "<t>" + shared + "</t>"}))
          .sheet(rowXML(
              "5", cellXML("A5", "1") + cellXML("B5", "1", "s") + cellXML("D5", value, "str") +
                       R"(<c r="E5" t="inlineStr"><is><t>)" + inlined + "</t></is></c>" +
                       R"(<c r="F5"><f>)" + formula + "</f><v>0</v></c>" + cellXML("G5", "0", "s")))
          .zip());
  ASSERT_EQ(s.rows().size(), 1u);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both operands on a failure, here
  // megabytes of text.
  EXPECT_TRUE(s.at(0, 1).Text == shared);
  EXPECT_TRUE(s.at(0, 3).Text == value);
  EXPECT_TRUE(s.at(0, 4).Text == inlined);
  EXPECT_TRUE(s.at(0, 5).Formula == formula);
  // The cell with the long formula keeps its own short value, and G5 refers back to the short
  // shared string stored before the long one. Taking over long texts must not shift the others.
  EXPECT_EQ(s.at(0, 5).Text, "0");
  EXPECT_EQ(s.at(0, 6).Text, "short");
}

// A read whose context has ended stops with the cancellation message; the checks before the
// first member is read still come first.
TEST(ParseWorkbook, StopsOnceItsContextHasEnded) {
  context ended;
  ended.cancel();
  // A workbook that parses without trouble, so the cancelled context is the one reason left for a
  // failure.
  const std::string bytes = book().zip();
  result<snapshot> s = parseWorkbook(ended, bytes, kFetched);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message, kReadCancelledMessage);
  // The kind is checked besides the message, so callers can tell a cancelled read from a bad
  // workbook without comparing text.
  EXPECT_TRUE(s.error().is(errorKind::cancelled));
  // The same ended context, but the sheet name is refused first. The cancellation must not hide an
  // error that needs no reading at all.
  s = parseWorkbook(ended, bytes, kFetched, "no such sheet");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message, "検索対象のシート名が正しくありません。");
  // A context that lives on changes nothing.
  EXPECT_TRUE(parseWorkbook(context(), bytes, kFetched));
}

}  // namespace
}  // namespace glimro::sheet
