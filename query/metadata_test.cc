/*
 * Fills small sheets, builds a snapshot from each, selects from it and compares the summary that
 * metadataOf returns. Selections with and without conditions show which figures follow the
 * selection and which stay with the sheet. The time text is tested on formatFetchedAt directly and
 * once through a snapshot.
 */
#include "query/metadata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "query/select_query.h"
#include "sheet/service.h"
#include "sheet/snapshot_builder_test_util.h"

namespace glimro::query {
namespace {

using namespace std::chrono;
using sheet::kMainSheet;
using sheet::snapshot;
using sheet::testing::buildSnapshot;
using sheet::testing::numberedRows;
using sheet::testing::testSheet;

// The metadata of a snapshot selected without conditions on its own sheet.
metadata unconditioned(const snapshot& s) {
  return metadataOf(s, selectQuery(s, s.sourceName(), "", "").value());
}

TEST(Metadata, CountsOfTheWholeSheet) {
  testSheet t;
  t.Rows = numberedRows({"1", "2", "2", "5"});
  // Invalid is a bare count beside Rows, so it raises InvalidCount and leaves CharacterCount at
  // the four rows given.
  t.Invalid = 1;
  metadata got = unconditioned(buildSnapshot(t));
  metadata want;
  want.Filters = {std::string(kMainSheet), "", ""};
  want.DiceSides = 5;
  want.MatchedCount = 4;
  want.SheetName = kMainSheet;
  want.SheetURL = sheet::sheetLink(0);
  want.MaxID = 5;
  want.CharacterCount = 4;
  want.UniqueCount = 3;
  // Numbers 1, 2 and 5 are present, so 3 and 4 are missing: 5 − 3 = 2. The second 2 is the one
  // duplicate: 4 rows − 3 numbers.
  want.MissingCount = 2;
  want.DuplicateCount = 1;
  want.InvalidCount = 1;
  want.FetchedAt = "1970-01-01T00:00:00Z";
  EXPECT_EQ(got, want);
}

TEST(Metadata, EmptySheet) {
  metadata got = unconditioned(buildSnapshot({}));
  EXPECT_EQ(got.MaxID, 0);
  EXPECT_EQ(got.DiceSides, 0);
  EXPECT_EQ(got.MatchedCount, 0);
  EXPECT_EQ(got.CharacterCount + got.UniqueCount + got.MissingCount + got.DuplicateCount +
                got.InvalidCount,
            0);
  EXPECT_TRUE(got.DeviceOptions.empty());
}

TEST(Metadata, ConditionsNarrowTheDieButNotTheSheetCounts) {
  constexpr int A = sheet::kNumberColumn, F = sheet::kGenderColumn, I = sheet::kDeviceColumn;
  testSheet t;
  t.Rows = {{2, {{A, "500"}, {F, "女"}, {I, "PS5"}}},
            {3, {{A, "3"}, {F, "男"}}},
            {4, {{A, "3"}, {F, "女"}}},
            {5, {{A, "9"}, {F, "女"}}}};
  const snapshot loaded = buildSnapshot(t);

  // The women's rows hold 500, 3 and 9, so the die has three faces, not 500. The sheet counts
  // still cover all four rows: 500 − 3 distinct numbers = 497 missing.
  metadata women = metadataOf(loaded, selectQuery(loaded, kMainSheet, "女", "").value());
  EXPECT_TRUE(women.Filtered);
  EXPECT_EQ(women.MatchedCount, 3);
  EXPECT_EQ(women.DiceSides, 3);
  EXPECT_EQ(women.MaxID, 500);
  EXPECT_EQ(women.CharacterCount, 4);
  EXPECT_EQ(women.UniqueCount, 3);
  EXPECT_EQ(women.MissingCount, 497);
  EXPECT_EQ(women.DuplicateCount, 1);
  EXPECT_EQ(women.DeviceOptions, std::vector<std::string>{"PS5"});

  // An unknown device is no error of selectQuery: value() succeeds, and the selection carries the
  // flag, no matches and the device as asked for.
  metadata missing = metadataOf(loaded, selectQuery(loaded, kMainSheet, "", "Wii").value());
  EXPECT_TRUE(missing.DeviceMissing);
  EXPECT_EQ(missing.MatchedCount, 0);
  EXPECT_EQ(missing.DiceSides, 0);
  EXPECT_EQ(missing.Filters.Device, "Wii");
}

TEST(Metadata, NamesAndLinksTheSnapshotsOwnSheet) {
  for (std::string name :
       {std::string(), std::string(kMainSheet), std::string(sheet::kSingleSheet)}) {
    testSheet t;
    t.SheetName = name;
    t.Rows = numberedRows({"3", "1"});
    snapshot loaded = buildSnapshot(t);
    metadata got = unconditioned(loaded);
    // Compared with sourceName(), not with name, so that the case without a name is held to the
    // sheet the snapshot reports.
    EXPECT_EQ(got.Filters.SheetName, loaded.sourceName()) << name;
    EXPECT_EQ(got.SheetName, loaded.sourceName()) << name;
    EXPECT_EQ(got.SheetURL,
              sheet::sheetLink(sheet::sheetID(sheet::knownSheet(loaded.sourceName()).value())))
        << name;
  }
}

TEST(Metadata, FetchedAtIsUtcWithWholeSeconds) {
  const auto tokyo = hours(9);  // a zone nine hours ahead of UTC
  // Subtracting the zone's nine hours gives the UTC instant: 05:00 on 1 January becomes 20:00 the
  // day before. Half a second before 1970 must round down to 23:59:59; cutting towards zero would
  // give midnight of 1970.
  struct {
    const char* name;
    system_clock::time_point at;
    const char* want;
  } cases[] = {
      {"18:30 in Tokyo", sys_days{2024y / May / 1} + 18h + 30min - tokyo, "2024-05-01T09:30:00Z"},
      {"fraction dropped", sys_days{2024y / May / 1} + 9h + 30min + 999ms, "2024-05-01T09:30:00Z"},
      {"day before in UTC", sys_days{2024y / January / 1} + 5h - tokyo, "2023-12-31T20:00:00Z"},
      {"leap day", sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
      {"before 1970 floors", sys_days{1970y / January / 1} - 500ms, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFetchedAt(c.at), c.want) << c.name;
  }
  testSheet t;
  t.FetchedAt = cases[0].at;
  EXPECT_EQ(unconditioned(buildSnapshot(t)).FetchedAt, "2024-05-01T09:30:00Z");
}

}  // namespace
}  // namespace glimro::query
