/*
 * Checks selectQuery together with target and diceSides, which read its result. Most cases run on
 * the nine rows of people, loaded as the main or the single sheet, and the expected positions are
 * indexes into that list, so moving a row there changes the tables below. The limits on the device
 * list use generated rows from withDevicesRows instead. The last tests cover an ended context and
 * snapshots without rows.
 */
#include "query/select_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sheet/snapshot_builder_test_util.h"

namespace glimro::query {
namespace {

using sheet::kMainSheet;
using sheet::kSingleSheet;
using sheet::snapshot;
using sheet::testing::testRow;
using sheet::testing::testSheet;

constexpr int A = sheet::kNumberColumn, F = sheet::kGenderColumn, I = sheet::kDeviceColumn;

// Rows in the order of the sheet part; the two rows numbered 7 stand out of row order so
// that the sheet row breaks the tie, not the position in the part.
std::vector<testRow> people() {
  // The trailing numbers are the row indexes that the tests expect. Index 2 has a full-width ７,
  // which must read as 7 and tie with index 0; sheet row 4 then goes before sheet row 9. The
  // spaces around some devices and genders, U+3000 among them, must be trimmed, so index 4 owns no
  // device at all.
  return {
      {9, {{A, "7"}, {F, "女"}, {I, "Switch"}}},        // 0
      {3, {{A, "3"}, {F, "男"}, {I, " PS5 "}}},         // 1
      {4, {{A, "７"}, {F, "女\u3000"}, {I, "PS5"}}},    // 2
      {5, {{A, "1"}, {F, "女"}, {I, ""}}},              // 3
      {6, {{A, "2"}, {F, "男"}, {I, "\u3000"}}},        // 4
      {7, {{A, "5"}, {F, "女"}, {I, "Switch\u3000"}}},  // 5
      {8, {{A, "4"}, {F, "男"}, {I, "Xbox"}}},          // 6
      {10, {{A, "8"}, {F, "男"}, {I, "ps5"}}},          // 7
      {11, {{A, "6"}, {F, "女"}, {I, "スイッチ"}}},     // 8
  };
}

snapshot load(std::string sheetName) {
  testSheet t;
  t.SheetName = std::move(sheetName);
  t.Rows = people();
  return sheet::testing::buildSnapshot(t);
}

std::string show(const std::vector<std::uint32_t>& v) {
  std::string s = "[";
  // The string is longer than "[" once a number is in it, so the comma goes before each number but
  // the first: {3, 5} gives "[3,5]" and an empty list "[]".
  for (auto i : v) s += (s.size() > 1 ? "," : "") + std::to_string(i);
  return s + "]";
}

TEST(SelectQuery, FiltersAndNumbersTheMatchingRows) {
  const snapshot main = load(std::string(kMainSheet));
  const snapshot single = load(std::string(kSingleSheet));
  // For the women, indexes 3, 5 and 8 have the numbers 1, 5 and 6, then 2 and 0 share 7, which
  // gives {3, 5, 8, 2, 0}. "missing" is about the whole sheet and not the matches: "Xbox" belongs
  // to a man only, so with women it matches nothing yet is not missing.
  struct {
    const char* name;
    const snapshot& snap;
    std::string_view sheetName, gender, device;
    std::int64_t matched;
    std::vector<std::uint32_t> positions;  // row indexes of positions 1…n
    bool missing;
  } cases[] = {
      {"women by number, then sheet row", main, kMainSheet, "女", "", 5, {3, 5, 8, 2, 0}, false},
      {"men", main, kMainSheet, "男", "", 4, {4, 1, 6, 7}, false},
      {"device trimmed on the sheet side", main, kMainSheet, "", "PS5", 2, {1, 2}, false},
      {"device with ideographic space on the sheet",
       main,
       kMainSheet,
       "",
       "Switch",
       2,
       {5, 0},
       false},
      {"gender and device", main, kMainSheet, "女", "PS5", 1, {2}, false},
      {"device only on the other gender", main, kMainSheet, "女", "Xbox", 0, {}, false},
      {"device compared byte for byte", main, kMainSheet, "", "ps5", 1, {7}, false},
      {"device argument not trimmed", main, kMainSheet, "", "PS5 ", 0, {}, true},
      {"device nowhere", main, kMainSheet, "", "Wii", 0, {}, true},
      {"gender argument not trimmed", main, kMainSheet, "女 ", "", 0, {}, false},
      {"single sheet has no devices", single, kSingleSheet, "", "PS5", 0, {}, true},
      {"gender on the single sheet", single, kSingleSheet, "女", "", 5, {3, 5, 8, 2, 0}, false},
  };
  for (const auto& c : cases) {
    selection got = selectQuery(c.snap, c.sheetName, c.gender, c.device).value();
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(got.Filtered);
    // The options keep the arguments untrimmed, so "PS5 " comes back with its space.
    EXPECT_EQ(got.Options, (queryOptions{std::string(c.sheetName), std::string(c.gender),
                                         std::string(c.device)}));
    EXPECT_EQ(got.MatchedCount, c.matched);
    EXPECT_EQ(got.DeviceMissing, c.missing);
    // Under a condition the die ranges over the matches, whatever numbers the rows have.
    EXPECT_EQ(diceSides(c.snap, got), c.matched);
    EXPECT_EQ(got.Positions, c.positions)
        << "positions " << show(got.Positions) << ", want " << show(c.positions);
    // Every position 1…n names its one row; 0 and n + 1 name none.
    for (std::size_t k = 0; k < c.positions.size(); ++k) {
      auto rows = target(c.snap, got, static_cast<std::int64_t>(k + 1));
      // Stops here on an empty span, since the next line reads its first element.
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0], c.positions[k]) << "position " << k + 1;
    }
    // Positions count from 1, so 0 must be turned away before it is used as index −1.
    EXPECT_TRUE(target(c.snap, got, 0).empty());
    EXPECT_TRUE(target(c.snap, got, c.matched + 1).empty());
  }
}

TEST(SelectQuery, WithoutConditionsNumbersAreTheSheetsOwn) {
  const snapshot loaded = load(std::string(kMainSheet));
  selection got = selectQuery(loaded, kMainSheet, "", "").value();
  EXPECT_FALSE(got.Filtered);
  // Counts rows, not distinct numbers: both rows numbered 7 are in the 9.
  EXPECT_EQ(got.MatchedCount, 9);
  EXPECT_FALSE(got.DeviceMissing);
  EXPECT_TRUE(got.Positions.empty());
  // Without a condition the rows of a number come in the order of the sheet part, 0 then 2. The
  // filtered selection above puts 2 first, because it sorts by sheet row.
  auto sevens = target(loaded, got, 7);
  EXPECT_EQ(std::vector<std::uint32_t>(sevens.begin(), sevens.end()),
            (std::vector<std::uint32_t>{0, 2}));
  // There are nine rows, but the largest number is 8, so 9 names nothing and the die below has 8
  // sides.
  EXPECT_TRUE(target(loaded, got, 9).empty());
  EXPECT_EQ(diceSides(loaded, got), 8);
}

TEST(SelectQuery, DeviceOptionsComeFromEveryMainSheetRowSortedByBytes) {
  // Order by bytes puts upper case before lower, so "ps5" follows "Xbox", and the kana name comes
  // last because its UTF-8 bytes are above ASCII. " PS5 " and "PS5" count as one device after
  // trimming.
  const std::vector<std::string> all = {"PS5", "Switch", "Xbox", "ps5", "スイッチ"};
  const snapshot main = load(std::string(kMainSheet));
  EXPECT_EQ(selectQuery(main, kMainSheet, "", "").value().DeviceOptions, all);
  EXPECT_EQ(selectQuery(main, kMainSheet, "男", "").value().DeviceOptions, all);
  // Even a device that nobody owns leaves the list whole, since it is gathered before the
  // conditions are applied to a row.
  EXPECT_EQ(selectQuery(main, kMainSheet, "女", "Wii").value().DeviceOptions, all);
  EXPECT_TRUE(selectQuery(load(std::string(kSingleSheet)), kSingleSheet, "", "")
                  .value()
                  .DeviceOptions.empty());
}

// Rows of the main sheet with the given number of distinct devices, each name on two rows,
// in descending order (the order that cost most when they were kept in a sorted list).
std::vector<testRow> withDevicesRows(std::size_t distinct) {
  std::vector<testRow> rows;
  for (std::size_t i = 0; i < 2 * distinct; ++i) {
    // With 3 distinct names, n runs 3, 2, 1, 3, 2, 1 over sheet rows 2 to 7. Adding 100000 gives
    // the names equal length, so that their byte order is also their numeric order.
    const std::size_t n = distinct - i % distinct;
    const auto row = static_cast<std::int64_t>(i + 2);
    rows.push_back({row, {{A, std::to_string(i + 1)}, {I, "d" + std::to_string(100000 + n)}}});
  }
  return rows;
}

snapshot withDevices(std::size_t distinct) {
  testSheet t;
  t.Rows = withDevicesRows(distinct);
  return sheet::testing::buildSnapshot(t);
}

TEST(SelectQuery, RefusesADeviceListPastItsBounds) {
  const snapshot most = withDevices(kMaxDeviceOptions);
  // Exactly kMaxDeviceOptions names over twice as many rows still pass, as a repeated name is not
  // counted again. At 7 bytes each they stay far below the byte limit, so only the count is tested
  // here.
  auto got = selectQuery(most, kMainSheet, "", "d100001");
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_EQ(got->DeviceOptions.size(), kMaxDeviceOptions);
  EXPECT_TRUE(std::ranges::is_sorted(got->DeviceOptions));
  EXPECT_EQ(got->DeviceOptions.front(), "d100001");
  EXPECT_EQ(got->MatchedCount, 2);
  // One more is refused, whatever the conditions; the single sheet has no devices to count.
  const snapshot tooMany = withDevices(kMaxDeviceOptions + 1);
  // These rows have no gender, so "女" matches none of them, and the refusal must come all the
  // same.
  for (auto [gender, device] : {std::pair{"", ""}, {"女", ""}, {"", "d100001"}}) {
    auto refused = selectQuery(tooMany, kMainSheet, gender, device);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message, kTooManyDevices);
  }
  // Names that pass the list's size together, and one name that passes it alone.
  testSheet longNames;
  // The two names take 131,072 and 131,073 bytes, together one more than the 262,144 allowed. The
  // single long name below is over by the same one byte.
  const std::string half(kMaxDeviceListBytes / 2, 'x');
  longNames.Rows = {{2, {{A, "1"}, {I, half}}}, {3, {{A, "2"}, {I, half + "y"}}}};
  testSheet oneLongName;
  oneLongName.Rows = {{2, {{A, "1"}, {I, half + half + "z"}}}};
  for (const testSheet& t : {longNames, oneLongName}) {
    auto refused = selectQuery(sheet::testing::buildSnapshot(t), kMainSheet, "", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message, kTooManyDevices);
  }
  // With the second row gone, the first name alone fills half of the limit and passes.
  longNames.Rows.pop_back();
  EXPECT_TRUE(selectQuery(sheet::testing::buildSnapshot(longNames), kMainSheet, "", ""));
  testSheet single;
  single.SheetName = std::string(kSingleSheet);
  // The same rows that the main sheet is refused for.
  single.Rows = withDevicesRows(kMaxDeviceOptions + 1);
  EXPECT_TRUE(selectQuery(sheet::testing::buildSnapshot(single), kSingleSheet, "", ""));
}

TEST(SelectQuery, StopsOnceItsContextHasEnded) {
  // Twenty rows are fewer than the walk covers between two looks at the context, so only the look
  // at row 0 can notice the end. This fails if that first look is ever dropped.
  const snapshot loaded = withDevices(10);
  context ended;
  ended.cancel();
  for (auto [gender, device] : {std::pair{"", ""}, {"男", "d100003"}}) {
    auto got = selectQuery(ended, loaded, kMainSheet, gender, device);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(errorKind::cancelled));
    EXPECT_EQ(got.error().Message, kSelectionCancelled);
  }
}

TEST(SelectQuery, EmptySheet) {
  // One snapshot is built from a sheet without rows, the other is default-constructed; both must
  // give the same empty selection and not an error.
  for (const snapshot& empty : {sheet::testing::buildSnapshot({}), snapshot{}}) {
    selection all = selectQuery(empty, kMainSheet, "", "").value();
    EXPECT_EQ(all.MatchedCount, 0);
    EXPECT_TRUE(all.DeviceOptions.empty());
    EXPECT_FALSE(all.DeviceMissing);
    EXPECT_TRUE(target(empty, all, 1).empty());
    selection women = selectQuery(empty, kMainSheet, "女", "").value();
    EXPECT_EQ(women.MatchedCount, 0);
    EXPECT_FALSE(women.DeviceMissing);
    EXPECT_TRUE(women.Positions.empty());
    EXPECT_TRUE(target(empty, women, 1).empty());
    // A device condition on an empty sheet still succeeds, and DeviceMissing tells that the name
    // is not on offer.
    EXPECT_TRUE(selectQuery(empty, kMainSheet, "", "PS5").value().DeviceMissing);
  }
}

}  // namespace
}  // namespace glimro::query
