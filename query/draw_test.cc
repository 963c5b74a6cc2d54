#include "query/draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "query/random_face.h"
#include "query/select_query.h"
#include "sheet/snapshot_builder_test_util.h"

namespace glimro::query {
namespace {

using sheet::kMainSheet;
using sheet::snapshot;
using sheet::testing::buildSnapshot;
using sheet::testing::testSheet;

constexpr int A = sheet::kNumberColumn, B = sheet::kNameColumn, F = sheet::kGenderColumn,
              I = sheet::kDeviceColumn;

// Numbers 1, 3, 3, 5, 2, 4 and 9: 6, 7 and 8 are gaps, 3 names two rows. Women are the rows
// numbered 3, 5, 2 and 9; three of them own a phone.
snapshot loadSheet() {
  testSheet t;
  t.Rows = {
      {2, {{A, "1"}, {B, "one"}, {F, "男"}, {I, "スマホ"}}},
      {3, {{A, "3"}, {B, "three-a"}, {F, "女"}, {I, "スマホ"}}},
      {4, {{A, "3"}, {B, "three-b"}, {F, "男"}}},
      {5, {{A, "5"}, {B, "five"}, {F, "女"}, {I, "スマホ"}}},
      {6, {{A, "2"}, {B, "two"}, {F, "女"}}},
      {7, {{A, "4"}, {B, "four"}, {F, "男"}}},
      {8, {{A, "9"}, {B, "nine"}, {F, "女"}, {I, "スマホ"}}},
  };
  return buildSnapshot(t);
}

drawOptions opts(bool distinct, bool existingOnly, std::vector<std::int64_t> keep = {}) {
  return {distinct, existingOnly, std::move(keep)};
}

// A die from a seeded generator: the same faces in every run, uniform as far as the
// generator is.
faceFunction seededFace(std::uint64_t seed) {
  auto engine = std::make_shared<std::mt19937_64>(seed);
  return [engine](std::int64_t n) -> result<std::int64_t> {
    return std::uniform_int_distribution<std::int64_t>(1, n)(*engine);
  };
}

// A die that shows the given faces in turn.
faceFunction fixedFaces(std::vector<std::int64_t> faces) {
  auto next = std::make_shared<std::size_t>(0);
  return [faces = std::move(faces), next](std::int64_t) -> result<std::int64_t> {
    return faces.at((*next)++);
  };
}

std::vector<std::int64_t> numbersOf(const resultRows& rows) {
  std::vector<std::int64_t> out;
  for (const auto& g : rows.Groups) out.push_back(g.ID);
  return out;
}

// Pearson's statistic of the counts against equal shares of their total.
double chiSquared(const std::map<std::int64_t, int>& counts, std::size_t faces) {
  double total = 0;
  for (auto [n, c] : counts) total += c;
  const double expected = total / static_cast<double>(faces);
  double chi = 0;
  for (auto [n, c] : counts) chi += (c - expected) * (c - expected) / expected;
  // Faces that never came up count too.
  chi += static_cast<double>(faces - counts.size()) * expected;
  return chi;
}

std::string show(const std::map<std::int64_t, int>& counts) {
  std::string out;
  for (auto [n, c] : counts) out += std::to_string(n) + ":" + std::to_string(c) + " ";
  return out;
}

struct statisticsCase {
  std::string Name;
  std::string Gender, Device;
  std::int64_t Count;
  drawOptions Options;
  std::set<std::int64_t> Faces;  // the numbers every die may show, each equally likely
  // Critical value of χ² with |Faces| − 1 degrees of freedom at p = 10⁻⁶.
  double Critical;
};

// Thousands of draws per case: every die shows only the numbers it may, each about equally
// often (χ² against uniform, both over all dice and over the last die, which has the fewest
// numbers left when distinct), and a distinct draw never repeats itself. The seeded die and
// the system's secure source both pass.
TEST(Draw, EveryDieIsUniformOverTheNumbersItMayShow) {
  const snapshot snap = loadSheet();
  const std::vector<statisticsCase> cases = {
      {"plain die over 9 faces, gaps included", "", "", 3, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 44.81},
      {"existing numbers only: 3 is no likelier for naming two rows",
       "",
       "",
       3,
       opts(false, true),
       {1, 2, 3, 4, 5, 9},
       35.89},
      {"distinct, 5 dice over 9 faces",
       "",
       "",
       5,
       opts(true, false),
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       44.81},
      {"distinct and existing only, all 6 numbers",
       "",
       "",
       6,
       opts(true, true),
       {1, 2, 3, 4, 5, 9},
       35.89},
      {"re-roll one die of a distinct draw: the others are left out",
       "",
       "",
       1,
       opts(true, true, {2, 9, 9, 7, 100}),
       {1, 3, 4, 5},
       30.66},
      {"women with a phone, 3 distinct dice over 3 positions",
       "女",
       "スマホ",
       3,
       opts(true, false),
       {1, 2, 3},
       27.63},
  };
  constexpr int kDraws = 6000;
  for (const bool secure : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name + (secure ? " (secure source)" : " (seeded)"));
      const selection sel = selectQuery(snap, kMainSheet, c.Gender, c.Device).value();
      const faceFunction face = secure ? faceFunction(randomFace) : seededFace(20270103);
      std::map<std::int64_t, int> all, last;
      for (int i = 0; i < kDraws; ++i) {
        auto rows = drawRows(snap, sel, c.Count, c.Options, face);
        ASSERT_TRUE(rows.has_value()) << rows.error().Message;
        const auto numbers = numbersOf(*rows);
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(c.Count));
        for (std::int64_t n : numbers) {
          ASSERT_TRUE(c.Faces.contains(n)) << n;
          ++all[n];
        }
        ++last[numbers.back()];
        if (c.Options.Distinct) {
          ASSERT_EQ(std::set(numbers.begin(), numbers.end()).size(), numbers.size())
              << "a number came up twice in draw " << i;
        }
      }
      const double chiAll = chiSquared(all, c.Faces.size());
      const double chiLast = chiSquared(last, c.Faces.size());
      std::cout << c.Name << (secure ? " [secure]" : " [seeded]") << ": " << kDraws
                << " draws, χ² all dice " << chiAll << ", last die " << chiLast << " (df "
                << c.Faces.size() - 1 << ", critical " << c.Critical << ")\n";
      // A distinct draw of every number shows each once: nothing to measure over all dice.
      if (!(c.Options.Distinct && static_cast<std::size_t>(c.Count) == c.Faces.size())) {
        EXPECT_LT(chiAll, c.Critical) << show(all);
      }
      EXPECT_LT(chiLast, c.Critical) << show(last);
    }
  }
}

// With every option off the draw is the plain roll: the same dice from the same faces.
TEST(Draw, WithOptionsOffItIsThePlainRoll) {
  const snapshot snap = loadSheet();
  const selection sel = selectQuery(snap, kMainSheet, "", "").value();
  const std::vector<std::int64_t> faces = {7, 3, 3, 9};
  auto drawn = drawRows(snap, sel, 4, {}, fixedFaces(faces));
  auto rolled = rollRows(snap, sel, 4, fixedFaces(faces));
  ASSERT_TRUE(drawn && rolled);
  EXPECT_EQ(numbersOf(*drawn), faces);
  EXPECT_EQ(numbersOf(*rolled), faces);
  ASSERT_EQ(drawn->Groups.size(), 4u);
  EXPECT_TRUE(drawn->Rolled);
  EXPECT_TRUE(drawn->Groups[0].Rows.empty()) << "7 is a gap and stays one";
  EXPECT_EQ(drawn->Groups[1].Rows.size(), 2u) << "3 names two rows";
  EXPECT_EQ(drawn->Groups[3].Slot, 3);
}

// The face drawn is counted among the numbers that are left, in ascending order.
TEST(Draw, FacesCountOnlyTheNumbersLeft) {
  const snapshot snap = loadSheet();
  const selection sel = selectQuery(snap, kMainSheet, "", "").value();
  struct mapping {
    drawOptions Options;
    std::int64_t Count;
    std::vector<std::int64_t> Faces, Numbers;
  } cases[] = {
      // 9 faces, then 8 left without 1, then 7 left without 1 and 9.
      {opts(true, false), 3, {1, 8, 1}, {1, 9, 2}},
      // Existing numbers 1 2 3 4 5 9: the sixth is 9; without 9 the fifth is 5.
      {opts(true, true), 2, {6, 5}, {9, 5}},
      // 2 and 4 left out: 1 3 5 9 remain.
      {opts(false, true, {4, 2}), 4, {1, 2, 3, 4}, {1, 3, 5, 9}},
  };
  for (const auto& c : cases) {
    auto rows = drawRows(snap, sel, c.Count, c.Options, fixedFaces(c.Faces));
    ASSERT_TRUE(rows.has_value()) << rows.error().Message;
    EXPECT_EQ(numbersOf(*rows), c.Numbers);
  }
}

TEST(Draw, RefusesADrawThatCannotBeMade) {
  const snapshot snap = loadSheet();
  struct refusal {
    std::string Name, Gender, Device;
    std::int64_t Count;
    drawOptions Options;
    std::string Message;
  } cases[] = {
      {"more distinct dice than faces", "", "", 10, opts(true, false),
       "この条件で重複なしに振れるダイスは9個までです。"},
      {"more distinct dice than existing numbers", "", "", 7, opts(true, true),
       "この条件で重複なしに振れるダイスは6個までです。"},
      {"more distinct dice than women with a phone", "女", "スマホ", 4, opts(true, false),
       "この条件で重複なしに振れるダイスは3個までです。"},
      {"a re-roll with every other number kept", "女", "スマホ", 1, opts(true, false, {1, 2, 3}),
       "この条件で出せる出目が残っていません。"},
      {"every number left out, not distinct", "", "", 1, opts(false, true, {1, 2, 3, 4, 5, 9}),
       "この条件で出せる出目が残っていません。"},
      {"no match comes first", "男", "スマホ", 1, opts(true, false, {1}),
       "条件に一致するデータがありません。"},
      {"a missing device comes first of all", "女", "PS9", 11, opts(true, false),
       "選択した所持デバイスが見つかりません。データを再確認し、選び直してください。"},
  };
  // "no match" needs a sheet where no man owns a phone.
  for (const auto& c : cases) {
    snapshot s = snap;
    if (c.Name == "no match comes first") {
      testSheet t;
      t.Rows = {{2, {{A, "1"}, {F, "女"}, {I, "スマホ"}}}};
      s = buildSnapshot(t);
    }
    const selection sel = selectQuery(s, kMainSheet, c.Gender, c.Device).value();
    auto rows = drawRows(s, sel, c.Count, c.Options, seededFace(1));
    ASSERT_FALSE(rows.has_value()) << c.Name;
    EXPECT_EQ(rows.error().Message, c.Message) << c.Name;
  }
}

TEST(Draw, ADieThatFailsOrMisbehavesEndsTheDraw) {
  const snapshot snap = loadSheet();
  const selection sel = selectQuery(snap, kMainSheet, "", "").value();
  // The second die of a distinct draw has 8 faces left: 9 is out of range.
  auto wide = drawRows(snap, sel, 2, opts(true, false), fixedFaces({9, 9}));
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().Message, "ダイスの抽選結果が範囲外です。");
  auto failing = [](std::int64_t) -> result<std::int64_t> { return fail(kDrawFailed); };
  auto failed = drawRows(snap, sel, 2, {}, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message, kDrawFailed);
}

TEST(Draw, FacesLeftBeforeTheDraw) {
  const snapshot snap = loadSheet();
  const selection all = selectQuery(snap, kMainSheet, "", "").value();
  EXPECT_EQ(drawFaces(snap, all, {}), 9);
  EXPECT_EQ(drawFaces(snap, all, opts(false, true)), 6);
  EXPECT_EQ(drawFaces(snap, all, opts(false, true, {6, 3, 3})), 5);
  const selection women = selectQuery(snap, kMainSheet, "女", "").value();
  EXPECT_EQ(drawFaces(snap, women, opts(false, true, {4})), 3);
}

}  // namespace
}  // namespace glimro::query
