/*
 * Checks that a roster lists the right rows in the right order and that its numbers lead back to
 * them. One small sheet is selected unfiltered, by gender and by an unknown device; each roster is
 * expanded entry by entry, compared as text, and then looked up again through target.
 */
#include "query/roster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/snapshot_builder_test_util.h"

namespace glimro::query {
namespace {

using sheet::testing::buildSnapshot;
using sheet::testing::testSheet;

constexpr int A = sheet::kNumberColumn, B = sheet::kNameColumn, F = sheet::kGenderColumn;

// Rows out of number order, a number twice and a row without a name.
sheet::snapshot people() {
  testSheet t;
  // Number 3 stands before 2 and again in the last row, so sheet order and number order differ.
  // The first gender ends in an ideographic space and must still match 女, while the spaces around
  // 空白 must survive in the name.
  t.Rows = {
      {2, {{A, "3"}, {B, "ガンマ"}, {F, "女\u3000"}}}, {3, {{A, "2"}, {B, "ベータ"}, {F, "女"}}},
      {4, {{A, "9"}, {B, " 空白 "}, {F, "男"}}},       {5, {{A, "1"}, {B, ""}, {F, "男"}}},
      {6, {{A, "3"}, {B, "ガンマ二世"}, {F, "女"}}},
  };
  return buildSnapshot(t);
}

std::string show(const std::vector<rosterEntry>& entries) {
  std::string s;
  for (const auto& e : entries)
    s += "(" + std::to_string(e.ID) + "," + std::to_string(e.Position) + "," + std::string(e.Name) +
         ")";
  return s;
}

TEST(Roster, ListsTheSelectionInItsOrder) {
  const sheet::snapshot snap = people();
  struct {
    const char* name;
    std::string_view gender, device;
    std::vector<rosterEntry> want;
  } cases[] = {
      {"unfiltered: by number, then sheet order; sheet numbers only",
       "",
       "",
       {{1, 0, "名称未設定"},
        {2, 0, "ベータ"},
        {3, 0, "ガンマ"},
        {3, 0, "ガンマ二世"},
        {9, 0, " 空白 "}}},
      {"filtered: the positions that a search by number uses",
       "女",
       "",
       {{2, 1, "ベータ"}, {3, 2, "ガンマ"}, {3, 3, "ガンマ二世"}}},
      {"a device that no row has", "", "Xbox", {}},
  };
  for (const auto& c : cases) {
    const selection sel = selectQuery(snap, sheet::kMainSheet, c.gender, c.device).value();
    const roster r = rosterOf(snap, sel);
    std::vector<rosterEntry> got;
    for (std::size_t k = 0; k < r.Rows.size(); ++k) got.push_back(rosterEntryAt(snap, r, k));
    EXPECT_EQ(show(got), show(c.want)) << c.name;
    EXPECT_EQ(r.Metadata.MatchedCount, static_cast<std::int64_t>(c.want.size())) << c.name;
    // Each entry is the row that a search of its number in the same selection finds.
    for (std::size_t k = 0; k < r.Rows.size(); ++k) {
      // The lookup number depends on the selection: ベータ is found by its position 1 among the
      // women, but by its own number 2 in the whole sheet.
      auto found = target(snap, sel, sel.Filtered ? got[k].Position : got[k].ID);
      // Membership is tested, not equality, because unfiltered number 3 finds two rows and each of
      // them has its own entry.
      EXPECT_NE(std::find(found.begin(), found.end(), r.Rows[k]), found.end())
          << c.name << ": entry " << k;
    }
  }
}

TEST(Roster, EmptySheet) {
  const sheet::snapshot empty = buildSnapshot(testSheet{});
  const roster r = rosterOf(empty, selectQuery(empty, sheet::kMainSheet, "", "").value());
  EXPECT_TRUE(r.Rows.empty());
  EXPECT_EQ(r.Metadata.CharacterCount, 0);
}

}  // namespace
}  // namespace glimro::query
