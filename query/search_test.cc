/*
 * Checks search and roll on small sheets built in memory. loadSheet gives the rows, choose pairs a
 * snapshot with its selection, and names reduces an answer to card names so that a whole result
 * compares at once. Randomness is replaced by scriptedDie, whose Asked list tells both how many
 * draws roll made and how many sides it gave each one.
 */
#include "query/search.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "query/metadata.h"
#include "query/search_test_util.h"
#include "query/select_query.h"
#include "sheet/snapshot_builder_test_util.h"

namespace glimro::query {
namespace {

using sheet::kMainSheet;
using sheet::snapshot;
using sheet::testing::buildSnapshot;
using sheet::testing::testRow;
using sheet::testing::testSheet;
using testing::roll;
using testing::search;

constexpr int A = sheet::kNumberColumn, B = sheet::kNameColumn, F = sheet::kGenderColumn,
              I = sheet::kDeviceColumn;

// Numbers 1, 3, 3, 5, 2, 4 with names; women are rows 3, 5, 6 and 7.
snapshot loadSheet() {
  testSheet t;
  // Only row 2 owns a device, so the sheet offers "PS5" alone, and a selection for "Wii" has
  // DeviceMissing set.
  t.Rows = {
      {2, {{A, "1"}, {B, "one"}, {F, "男"}, {I, "PS5"}}},
      {3, {{A, "3"}, {B, "three-a"}, {F, "女"}}},
      {4, {{A, "3"}, {B, "three-b"}, {F, "男"}}},
      {5, {{A, "5"}, {B, "five"}, {F, "女"}}},
      {6, {{A, "2"}, {B, "two"}, {F, "女"}}},
      {7, {{A, "4"}, {B, "four"}, {F, "女"}}},
  };
  return buildSnapshot(t);
}

// A snapshot with a selection over it, as a query call holds them.
struct selected {
  // Sel.Positions holds row indexes into this very snapshot, so the two must stay together.
  snapshot Snap;
  selection Sel;
};

selected choose(const snapshot& s, std::string_view gender, std::string_view device) {
  return {s, selectQuery(s, kMainSheet, gender, device).value()};
}

// The names of each group's cards, group by group.
std::vector<std::vector<std::string>> names(const results& r) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : r.Groups) {
    // Added before the cards are looked at, so a group without cards still shows up as {} in its
    // place.
    out.emplace_back();
    for (const auto& c : g.Characters) out.back().push_back(c->Name);
  }
  return out;
}

TEST(Search, OneGroupPerItemWithTheRowsTheNumberNames) {
  const selected all = choose(loadSheet(), "", "");
  // The slots have gaps on purpose: they must come back as sent, not renumbered. Number 3 stands
  // on two rows, and no row has number 9, which must give an empty group rather than a dropped
  // one.
  const requestItem items[] = {{0, 3}, {2, 3}, {3, 9}, {7, 1}};
  results got = search(all.Snap, all.Sel, items, false);
  EXPECT_FALSE(got.Rolled);
  EXPECT_EQ(got.Metadata, metadataOf(all.Snap, all.Sel));
  // Must stop the test on a mismatch, since the loop below indexes items by the group's position.
  ASSERT_EQ(got.Groups.size(), 4u);
  for (std::size_t i = 0; i < got.Groups.size(); ++i) {
    EXPECT_EQ(got.Groups[i].Slot, items[i].Slot);
    EXPECT_EQ(got.Groups[i].ID, items[i].ID);
  }
  EXPECT_EQ(names(got), (std::vector<std::vector<std::string>>{
                            {"three-a", "three-b"}, {"three-a", "three-b"}, {}, {"one"}}));
  // The same number asked twice shares its cards: each row is built once.
  EXPECT_EQ(got.Groups[0].Characters[0].get(), got.Groups[1].Characters[0].get());
  EXPECT_EQ(got.Groups[0].Characters[1].get(), got.Groups[1].Characters[1].get());
  // RowNumber is the row in the sheet: three-b has index 2 in the snapshot but stands on sheet row
  // 4.
  EXPECT_EQ(got.Groups[0].Characters[1]->RowNumber, 4);
}

TEST(Search, FilteredNumbersArePositionsButCardsKeepTheSheetNumber) {
  const selected women = choose(loadSheet(), "女", "");
  // The four women ordered by number are two (2), three-a (3), four (4) and five (5). So 2 names
  // three-a, 4 names five, and 5 is one past the last position.
  const requestItem items[] = {{0, 2}, {1, 4}, {2, 5}};
  results got = search(women.Snap, women.Sel, items, false);
  EXPECT_EQ(names(got), (std::vector<std::vector<std::string>>{{"three-a"}, {"five"}, {}}));
  // The group keeps the position that was asked for, 2, while its card shows the sheet's number,
  // 3.
  EXPECT_EQ(got.Groups[0].ID, 2);
  EXPECT_EQ(got.Groups[0].Characters[0]->ID, 3);
  EXPECT_EQ(got.Groups[1].Characters[0]->ID, 5);
  EXPECT_TRUE(got.Metadata.Filtered);
}

// A die that shows the scripted faces in turn and records the sides it was asked for.
struct scriptedDie {
  std::vector<result<std::int64_t>> Faces;
  std::vector<std::int64_t> Asked;
  faceFunction function() {
    // The function points back at this die, so the die must outlive it and stay where it is.
    return [this](std::int64_t sides) -> result<std::int64_t> {
      Asked.push_back(sides);
      // Asked already counts this draw, so its size less one is the index of the face. A draw
      // beyond the script makes at() throw instead of reading past the end.
      return Faces.at(Asked.size() - 1);
    };
  }
};

TEST(Roll, RefusesWithTheFirstFailingCheck) {
  constexpr const char* kBroken = "壊れたダイス";
  testSheet emptySheet;
  const snapshot loaded = loadSheet();
  // With "Wii" both refusals apply, as nothing matches either, and the device one must win. "PS5"
  // is owned by a man only, so for women the device exists but no row matches. The unfiltered die
  // has 5 sides, so 6 is the first face too high. wantDraws shows that checks on the selection
  // come before the first draw, and that drawing stops at the first bad face: the third die of
  // five fails after 3 draws.
  struct {
    const char* name;
    selected snap;
    std::int64_t count;
    std::vector<result<std::int64_t>> faces;
    std::string_view want;
    std::size_t wantDraws;
  } cases[] = {
      {"missing device wins over no match",
       choose(loaded, "女", "Wii"),
       1,
       {1},
       kDeviceNotFound,
       0},
      {"no match", choose(loaded, "女", "PS5"), 1, {1}, kNoMatch, 0},
      {"no numbers", choose(buildSnapshot(emptySheet), "", ""), 1, {1}, kNoValidNumber, 0},
      {"face 0", choose(loaded, "", ""), 2, {1, 0}, kFaceOutOfRange, 2},
      {"face sides + 1", choose(loaded, "", ""), 1, {6}, kFaceOutOfRange, 1},
      {"failing third die", choose(loaded, "", ""), 5, {1, 2, fail(kBroken), 3, 4}, kBroken, 3},
  };
  for (auto& c : cases) {
    scriptedDie die{c.faces, {}};
    auto got = roll(c.snap.Snap, c.snap.Sel, c.count, die.function());
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message, c.want);
    EXPECT_EQ(die.Asked.size(), c.wantDraws);
  }
}

TEST(Roll, SearchesTheNumbersDrawn) {
  const snapshot loaded = loadSheet();
  // Unfiltered, the largest number, 5, sets the sides, although there are six rows. Filtered, the
  // four women set them, and a face is a position: 4 names five, 1 names two.
  struct {
    const char* name;
    selected snap;
    std::vector<result<std::int64_t>> faces;
    std::int64_t wantSides;
    std::vector<std::vector<std::string>> want;
  } cases[] = {
      {"unfiltered dies range to the largest number",
       choose(loaded, "", ""),
       {3, 5, 1},
       5,
       {{"three-a", "three-b"}, {"five"}, {"one"}}},
      {"filtered dies range to the matches",
       choose(loaded, "女", ""),
       {4, 1},
       4,
       {{"five"}, {"two"}}},
  };
  for (auto& c : cases) {
    scriptedDie die{c.faces, {}};
    // The count is the length of the script, so each scripted face is drawn once.
    auto got =
        roll(c.snap.Snap, c.snap.Sel, static_cast<std::int64_t>(c.faces.size()), die.function());
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(got.has_value()) << got.error().Message;
    EXPECT_TRUE(got->Rolled);
    EXPECT_EQ(names(*got), c.want);
    // Each die must have been asked with the same number of sides, once per face.
    EXPECT_EQ(die.Asked, std::vector<std::int64_t>(c.faces.size(), c.wantSides));
    for (std::size_t i = 0; i < got->Groups.size(); ++i)
      EXPECT_EQ(got->Groups[i].Slot, static_cast<std::int64_t>(i));
  }
}

TEST(Roll, GapFaceGivesAnEmptyGroup) {
  testSheet t;
  // The largest number is 5, so the die has 5 sides for three rows. Face 3 is within range but
  // names no row, which is a valid roll with an empty group and not a failure.
  t.Rows = sheet::testing::numberedRows({"1", "2", "5"});
  scriptedDie die{{3}, {}};
  const selected gaps = choose(buildSnapshot(t), "", "");
  auto got = roll(gaps.Snap, gaps.Sel, 1, die.function());
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  EXPECT_EQ(die.Asked, std::vector<std::int64_t>{5});
  ASSERT_EQ(got->Groups.size(), 1u);
  EXPECT_EQ(got->Groups[0].ID, 3);
  EXPECT_TRUE(got->Groups[0].Characters.empty());
}

TEST(Roll, TenEqualFacesShareOneCard) {
  // The parentheses matter: they make ten faces of 4, where braces would make two faces, 10 and 4.
  scriptedDie die{std::vector<result<std::int64_t>>(10, 4), {}};
  const selected all = choose(loadSheet(), "", "");
  auto got = roll(all.Snap, all.Sel, 10, die.function());
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  ASSERT_EQ(got->Groups.size(), 10u);
  // The plain pointer stays valid because got keeps the card alive to the end of the test.
  const character* card = got->Groups[0].Characters.at(0).get();
  EXPECT_EQ(card->Name, "four");
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(got->Groups[i].Slot, static_cast<std::int64_t>(i));
    EXPECT_EQ(got->Groups[i].ID, 4);
    ASSERT_EQ(got->Groups[i].Characters.size(), 1u);
    // Compares addresses, not contents: ten equal copies of the card would fail here.
    EXPECT_EQ(got->Groups[i].Characters[0].get(), card) << "die " << i;
  }
}

}  // namespace
}  // namespace glimro::query
