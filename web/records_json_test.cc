/*
 * Pins the JSON text in two steps. The literal tests compare metadataJSON and the helper
 * testing::resultsJSON, which works from finished cards, with text spelled out here. The later
 * tests take that helper as the reference for resultsJSON, which works from rows. There a snapshot
 * is selected from and searched, and the rows go one way straight to text and the other way
 * through withCards to the helper, so a change of format has to reach both writers.
 */
#include "web/records_json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "query/search.h"
#include "query/search_test_util.h"
#include "query/select_query.h"
#include "sheet/snapshot_builder_test_util.h"
#include "web/records_json_test_util.h"

namespace glimro::web {
namespace {

// The values are picked for the writer, not to agree with one another: the ampersand and angle
// brackets need escaping, and 9007199254740991 is 2^53 - 1, the end of the range in which a
// JavaScript number holds every integer exactly.
query::metadata sampleMetadata() {
  query::metadata m;
  m.Filters = {"テイマーとペルキア", "女", "A&B"};
  m.Filtered = true;
  m.DiceSides = 3;
  m.MatchedCount = 3;
  m.DeviceOptions = {"<x>", "スマホ"};
  m.DeviceMissing = false;
  m.SheetName = "テイマーとペルキア";
  m.SheetURL = "https://docs.google.com/spreadsheets/d/ID/edit#gid=0";
  m.MaxID = 9007199254740991;
  m.CharacterCount = 4;
  m.UniqueCount = 3;
  m.MissingCount = 2;
  m.DuplicateCount = 1;
  m.InvalidCount = 1;
  m.FetchedAt = "2024-05-01T09:30:00Z";
  return m;
}

constexpr std::string_view kSampleMetadata =
    R"({"filters":{"sheetName":"テイマーとペルキア","gender":"女","device":"A\u0026B"},)"
    R"("filtered":true,"diceSides":3,"matchedCount":3,"deviceOptions":["\u003cx\u003e","スマホ"],)"
    R"("deviceMissing":false,"sheetName":"テイマーとペルキア",)"
    R"("sheetUrl":"https://docs.google.com/spreadsheets/d/ID/edit#gid=0","maxId":9007199254740991,)"
    R"("characterCount":4,"uniqueCount":3,"missingCount":2,"duplicateCount":1,"invalidCount":1,)"
    R"("fetchedAt":"2024-05-01T09:30:00Z"})";

TEST(RecordsJSON, MetadataMembersInOrder) {
  EXPECT_EQ(metadataJSON(sampleMetadata()), kSampleMetadata);
}

TEST(RecordsJSON, EmptyRecordsKeepEveryMemberAndEmptyArrays) {
  EXPECT_EQ(metadataJSON({}),
            R"({"filters":{"sheetName":"","gender":"","device":""},"filtered":false,)"
            R"("diceSides":0,"matchedCount":0,"deviceOptions":[],"deviceMissing":false,)"
            R"("sheetName":"","sheetUrl":"","maxId":0,"characterCount":0,"uniqueCount":0,)"
            R"("missingCount":0,"duplicateCount":0,"invalidCount":0,"fetchedAt":""})");
  query::results r;
  r.Metadata = sampleMetadata();
  EXPECT_EQ(testing::resultsJSON(r), std::string(R"({"metadata":)") + std::string(kSampleMetadata) +
                                         R"(,"rolled":false,"groups":[]})");
}

TEST(RecordsJSON, ResultsWithSharedAndMissingCards) {
  auto card = std::make_shared<query::character>();
  card->ID = 3;
  card->Name = "名称未設定";
  card->RowNumber = 4;
  card->Fields = {{"E", "E列", "", ""},
                  {"L", "ランク", "A\u2028B", "https://example.com/?a=1&b=2"}};
  auto other = std::make_shared<query::character>();
  other->ID = 3;
  other->Name = "ミラ";
  other->RowNumber = 9;
  other->ImageURL = "https://drive.google.com/thumbnail?id=x&sz=w400";
  other->ImageLink = "https://drive.google.com/file/d/x/view";

  query::results r;
  r.Metadata = sampleMetadata();
  r.Rolled = true;
  // Groups 0 and 2 hold the same two pointers, so the helper writes their cards once and repeats
  // the text. Both cards have ID 3 and must still come out apart, since the helper tells cards
  // apart by address.
  r.Groups = {{0, 3, {card, other}}, {1, 7, {}}, {2, 3, {card, other}}};

  const std::string cardJSON =
      R"({"id":3,"name":"名称未設定","rowNumber":4,"imageUrl":"","imageLink":"","fields":[)"
      R"({"column":"E","label":"E列","text":"","link":""},)"
      R"({"column":"L","label":"ランク","text":"A\u2028B","link":"https://example.com/?a=1\u0026b=2"}]})";
  const std::string otherJSON =
      R"({"id":3,"name":"ミラ","rowNumber":9,)"
      R"("imageUrl":"https://drive.google.com/thumbnail?id=x\u0026sz=w400",)"
      R"("imageLink":"https://drive.google.com/file/d/x/view","fields":[]})";
  const std::string both = cardJSON + "," + otherJSON;
  EXPECT_EQ(testing::resultsJSON(r), std::string(R"({"metadata":)") + std::string(kSampleMetadata) +
                                         R"(,"rolled":true,"groups":[)" +
                                         R"({"slot":0,"id":3,"characters":[)" + both + "]}," +
                                         R"({"slot":1,"id":7,"characters":[]},)" +
                                         R"({"slot":2,"id":3,"characters":[)" + both + "]}]}");
}

// 7 and 11 are the places of H and L in the alphabet, counted from zero.
constexpr int A = sheet::kNumberColumn, B = sheet::kNameColumn, D = sheet::kImageColumn,
              F = sheet::kGenderColumn, H = 7, L = 11;

// Numbers 3, 3, 1 and 2 with texts that need escaping, a link, headers with L unlabelled.
sheet::snapshot cardSheet(std::string sheetName = std::string(sheet::kMainSheet)) {
  sheet::testing::testSheet t;
  t.SheetName = std::move(sheetName);
  t.Headers = {{A, "番号"}, {B, "名前"}, {H, "説明"}};
  t.Rows = {
      {2, {{A, "3"}, {B, "ミラ"}, {F, "女"}, {H, "<b>&\"\u2028"}, {L, "備考"}}},
      {3, {{A, "3"}, {F, "男"}, {D, "https://drive.google.com/file/d/x/view"}}},
      {4, {{A, "1"}, {B, "一"}, {F, "女"}, {H, "line\nbreak"}}},
      {5, {{A, "2"}, {B, "二"}, {F, "女"}}},
  };
  t.References = {{"D3", "https://drive.google.com/file/d/x/view"}};
  return sheet::testing::buildSnapshot(t);
}

// The rows found for a case view its snap, so the case must stay alive while they are used.
struct answerCase {
  const char* name;
  sheet::snapshot snap;
  std::string gender;
  std::vector<query::requestItem> items;
};

std::vector<answerCase> answerCases() {
  const sheet::snapshot main = cardSheet();
  // In the first case number 3 stands on two rows and 9 on none, giving a repeated group and an
  // empty one. In the third the filter leaves three rows, with numbers 3, 1 and 2, so position 4
  // lies past the last of them.
  return {
      {"repeated number with two rows, missing number", main, "", {{0, 3}, {1, 9}, {4, 3}}},
      {"no items", main, "", {}},
      {"filtered positions, repeated", main, "女", {{0, 2}, {1, 2}, {2, 4}, {3, 1}}},
      {"single sheet", cardSheet(std::string(sheet::kSingleSheet)), "", {{0, 1}, {1, 3}}},
  };
}

TEST(RecordsJSON, AnswerFromRowsIsTheAnswerFromCards) {
  for (const answerCase& c : answerCases()) {
    // value() throws when the query is refused, which ends the test as a failure.
    const query::selection sel =
        query::selectQuery(c.snap, c.snap.sourceName(), c.gender, "").value();
    const query::resultRows rows = query::searchRows(c.snap, sel, c.items, true);
    // Unqualified, this is the writer under test; testing:: below means glimro::web::testing, not
    // the GoogleTest namespace.
    auto got = resultsJSON(c.snap, rows);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message;
    EXPECT_EQ(*got, testing::resultsJSON(query::testing::withCards(c.snap, rows))) << c.name;
  }
}

TEST(RecordsJSON, AnswerFromRowsIsRefusedOnceItPassesItsLimit) {
  for (const answerCase& c : answerCases()) {
    const query::selection sel =
        query::selectQuery(c.snap, c.snap.sourceName(), c.gender, "").value();
    const query::resultRows rows = query::searchRows(c.snap, sel, c.items, false);
    // The reference text supplies the exact size, so the limits tried do not depend on the writer
    // under test.
    const std::string whole = testing::resultsJSON(query::testing::withCards(c.snap, rows));
    // Every limit below the answer's size, whichever part crosses it (the metadata, a card,
    // a repeated group, the closing brackets), refuses; the size itself gives the answer.
    for (std::size_t limit = 0; limit < whole.size(); ++limit) {
      auto got = resultsJSON(c.snap, rows, limit);
      // The streamed *got is evaluated only when the assertion fails, which is just when got holds
      // a text.
      ASSERT_FALSE(got.has_value()) << c.name << ", limit " << limit << ": " << *got;
      EXPECT_EQ(got.error().Message, kAnswerTooLarge);
    }
    // One byte more than the last limit refused above, so together they fix the boundary.
    auto got = resultsJSON(c.snap, rows, whole.size());
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, whole) << c.name;
  }
}

}  // namespace
}  // namespace glimro::web
