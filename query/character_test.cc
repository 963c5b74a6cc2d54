/*
 * Builds small snapshots with the sheet test builder and compares the card that characterCard
 * makes of row index 0 with literal values. One well-filled fixture serves the main, the single
 * and the unnamed sheet, so a difference in the field list comes from the sheet name alone. Nearly
 * bare rows and an image on another host cover the fallbacks.
 */
#include "query/character.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/service.h"
#include "sheet/snapshot_builder_test_util.h"

namespace glimro::query {
namespace {

using sheet::testing::buildSnapshot;
using sheet::testing::testCell;
using sheet::testing::testSheet;

// Every column of the sheet filled, with a header row that leaves column L unlabelled.
testSheet fullSheet(std::string name) {
  testSheet t;
  t.SheetName = std::move(name);
  // Label 7 keeps its outer spaces because the expected card shows it untrimmed.
  t.Headers = {{0, "番号"}, {1, "名前"},    {3, "画像"},     {4, "種族"}, {5, "性別"},
               {6, "属性"}, {7, "  特技 "}, {8, "デバイス"}, {11, ""}};
  // Column D has only a plain link, while H has only a formula and an empty text, so each way of
  // giving a link is tried by itself.
  t.Rows = {{2,
             {{0, "12"},
              {1, "ミナ"},
              {3, "", "", "https://" + std::string(sheet::filesHost()) + "/file/d/IMG1/view"},
              {4, " 竜 "},
              {5, "女"},
              {6, "https://wiki.example/fire"},
              {7, "", "HYPERLINK(\"https://skill.example/\",\"技\")"},
              {8, "PS5"},
              {11, "メモ"}}}};
  return t;
}

TEST(CharacterCard, MainSheetShowsSixLabelledFields) {
  character got = characterCard(buildSnapshot(fullSheet(std::string(sheet::kMainSheet))), 0, 12);
  EXPECT_EQ(got.ID, 12);
  EXPECT_EQ(got.Name, "ミナ");
  EXPECT_EQ(got.RowNumber, 2);
  EXPECT_EQ(got.ImageLink, "https://" + std::string(sheet::filesHost()) + "/file/d/IMG1/view");
  // The id IMG1 is taken out of the file link and put into a thumbnail address; ImageLink keeps
  // the link as it was.
  EXPECT_EQ(got.ImageURL,
            "https://" + std::string(sheet::filesHost()) + "/thumbnail?id=IMG1&sz=w1200");
  // Texts stay untrimmed. G links to its own text, as that is an https address, and H gets its
  // link from the formula. The empty header of L gives the letter followed by 列.
  std::vector<field> want = {
      {"E", "種族", " 竜 ", ""},
      {"F", "性別", "女", ""},
      {"G", "属性", "https://wiki.example/fire", "https://wiki.example/fire"},
      {"H", "  特技 ", "", "https://skill.example/"},
      {"I", "デバイス", "PS5", ""},
      {"L", "L列", "メモ", ""},
  };
  EXPECT_EQ(got.Fields, want);
}

TEST(CharacterCard, SingleSheetShowsFourFieldsAndUnnamedSheetCountsAsMain) {
  testSheet single = fullSheet(std::string(sheet::kSingleSheet));
  character got = characterCard(buildSnapshot(single), 0, 12);
  ASSERT_EQ(got.Fields.size(), 4u);
  EXPECT_EQ(got.Fields.back().Column, "H");

  character unnamed = characterCard(buildSnapshot(fullSheet("")), 0, 12);
  ASSERT_EQ(unnamed.Fields.size(), 6u);
  EXPECT_EQ(unnamed.Fields.back().Column, "L");
}

TEST(CharacterCard, BareRowGetsDefaults) {
  // A missing cell and an empty one both give the default name, but two spaces are kept, because
  // the name is not trimmed first.
  struct {
    const char* name;
    std::vector<testCell> cells;
    std::string wantName;
  } cases[] = {
      {"no column B", {{0, "4"}}, "名称未設定"},
      {"empty column B", {{0, "4"}, {1, ""}}, "名称未設定"},
      {"spaces are a name", {{0, "4"}, {1, "  "}}, "  "},
  };
  for (const auto& c : cases) {
    testSheet t;  // no header row at all
    // Sheet row 7 sits at index 0, which tells RowNumber apart from the index.
    t.Rows = {{7, c.cells}};
    character got = characterCard(buildSnapshot(t), 0, 4);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(got.Name, c.wantName);
    EXPECT_EQ(got.RowNumber, 7);
    EXPECT_EQ(got.ImageLink, "");
    EXPECT_EQ(got.ImageURL, "");
    std::vector<field> want = {{"E", "E列", "", ""}, {"F", "F列", "", ""}, {"G", "G列", "", ""},
                               {"H", "H列", "", ""}, {"I", "I列", "", ""}, {"L", "L列", "", ""}};
    EXPECT_EQ(got.Fields, want);
  }
}

TEST(CharacterCard, ImageFromAnotherHostIsShownAsLinked) {
  testSheet t;
  // The address comes from the IMAGE formula; with a foreign host there is no thumbnail to derive,
  // so both members hold it unchanged.
  t.Rows = {{2, {{0, "1"}, {3, "", "IMAGE(\"https://img.example/a.png\")"}}}};
  character got = characterCard(buildSnapshot(t), 0, 1);
  EXPECT_EQ(got.ImageLink, "https://img.example/a.png");
  EXPECT_EQ(got.ImageURL, "https://img.example/a.png");
}

}  // namespace
}  // namespace glimro::query
