/*
 * Compares the JSON of whole records with exact expected strings, so a change in member order,
 * escaping, spacing or comma placement fails a test. sampleMetadata() and kSampleMetadata are a
 * matched pair, the record and its text, and the results tests build on both; change them
 * together.
 */
#include "web/records_json.h"

#include <gtest/gtest.h>

#include <memory>

namespace glimro::web {
namespace {

// The values are chosen to reach the writer's rules: "A&B" and "<x>" need escapes, while the
// Japanese text must pass through as plain UTF-8.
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
  // This is 2^53 - 1, the largest integer up to which a JavaScript number holds every integer
  // exactly; it must appear with all its digits.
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
  // Rolled and Groups are left at their defaults, which must come out as false and an empty array.
  query::results r;
  r.Metadata = sampleMetadata();
  EXPECT_EQ(resultsJSON(r), std::string(R"({"metadata":)") + std::string(kSampleMetadata) +
                                R"(,"rolled":false,"groups":[]})");
}

// Groups 0 and 2 hold the same two card objects and group 1 holds none, so this covers a card's
// text being made once and reused, as well as an empty characters array.
TEST(RecordsJSON, ResultsWithSharedAndMissingCards) {
  auto card = std::make_shared<query::character>();
  card->ID = 3;
  card->Name = "名称未設定";
  card->RowNumber = 4;
  card->Fields = {{"E", "E列", "", ""},
                  {"L", "ランク", "A\u2028B", "https://example.com/?a=1&b=2"}};
  auto other = std::make_shared<query::character>();
  // The same ID as the first card on purpose of the check: if texts were stored by ID, this card
  // would come out as a copy of the other.
  other->ID = 3;
  other->Name = "ミラ";
  other->RowNumber = 9;
  other->ImageURL = "https://drive.google.com/thumbnail?id=x&sz=w400";
  other->ImageLink = "https://drive.google.com/file/d/x/view";

  query::results r;
  r.Metadata = sampleMetadata();
  r.Rolled = true;
  r.Groups = {{0, 3, {card, other}}, {1, 7, {}}, {2, 3, {card, other}}};

  const std::string cardJSON =
      R"({"id":3,"name":"名称未設定","rowNumber":4,"imageUrl":"","imageLink":"","fields":[)"
      R"({"column":"E","label":"E列","text":"","link":""},)"
      R"({"column":"L","label":"ランク","text":"A\u2028B","link":"https://example.com/?a=1\u0026b=2"}]})";
  const std::string otherJSON =
      R"({"id":3,"name":"ミラ","rowNumber":9,)"
      R"("imageUrl":"https://drive.google.com/thumbnail?id=x\u0026sz=w400",)"
      R"("imageLink":"https://drive.google.com/file/d/x/view","fields":[]})";
  // The comma belongs to the array, not to either card's text, so both groups must show the same
  // joined string.
  const std::string both = cardJSON + "," + otherJSON;
  EXPECT_EQ(resultsJSON(r), std::string(R"({"metadata":)") + std::string(kSampleMetadata) +
                                R"(,"rolled":true,"groups":[)" +
                                R"({"slot":0,"id":3,"characters":[)" + both + "]}," +
                                R"({"slot":1,"id":7,"characters":[]},)" +
                                R"({"slot":2,"id":3,"characters":[)" + both + "]}]}");
}

}  // namespace
}  // namespace glimro::web
