/*
 * Checks the roster's text on a small sheet: order and positions under a filter, the escaping of
 * names, and the exact size at which the limit refuses. Each test keeps its snapshot alive while
 * the roster made from it is written.
 */
#include "web/roster_json.h"

#include <gtest/gtest.h>

#include <string>

#include "query/metadata.h"
#include "query/select_query.h"
#include "sheet/snapshot_builder_test_util.h"

namespace glimro::web {
namespace {

constexpr int A = sheet::kNumberColumn, B = sheet::kNameColumn, F = sheet::kGenderColumn;

sheet::snapshot people() {
  sheet::testing::testSheet t;
  t.Rows = {
      {2, {{A, "4"}, {B, "<b>&"}, {F, "女"}}},
      {3, {{A, "2"}, {B, ""}, {F, "女"}}},
      {4, {{A, "3"}, {B, "男の子"}, {F, "男"}}},
  };
  return sheet::testing::buildSnapshot(t);
}

TEST(RosterJSON, EntriesInSelectionOrderAfterTheMetadata) {
  const sheet::snapshot snap = people();
  const query::selection sel = query::selectQuery(snap, sheet::kMainSheet, "女", "").value();
  const query::roster r = query::rosterOf(snap, sel);
  auto got = rosterJSON(snap, r);
  ASSERT_TRUE(got) << got.error().Message;
  // The filter drops number 3, so 2 takes position 1 and 4 position 2, although 4 comes first in
  // the sheet. The empty name gets a placeholder.
  EXPECT_EQ(*got, R"({"metadata":)" + metadataJSON(query::metadataOf(snap, sel)) +
                      R"(,"entries":[{"id":2,"position":1,"name":"名称未設定"},)"
                      R"({"id":4,"position":2,"name":"\u003cb\u003e\u0026"}]})");
}

TEST(RosterJSON, LimitIsExact) {
  const sheet::snapshot snap = people();
  const query::roster r =
      query::rosterOf(snap, query::selectQuery(snap, sheet::kMainSheet, "", "").value());
  auto whole = rosterJSON(snap, r);
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->find(R"({"id":3,"position":0,"name":"男の子"})"), std::string::npos) << *whole;
  EXPECT_TRUE(rosterJSON(snap, r, whole->size()));
  // Without the last brace the text just fits, so the check after the loop refuses here.
  auto over = rosterJSON(snap, r, whole->size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message, kAnswerTooLarge);
}

}  // namespace
}  // namespace glimro::web
