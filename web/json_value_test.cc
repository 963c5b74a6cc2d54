/*
 * Checks the tree reader first by itself and then against the text reader. The first tests settle
 * which texts parse accepts and what the nodes keep; the later ones give the same input to both
 * readers and compare strings, names and filled records, so a rule changed in one reader alone
 * shows up here. The parsed tree stays in a local throughout, because the values taken from it
 * only point into it.
 */
#include "web/json_value.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace glimro::web::json {
namespace {

TEST(Parse, OneValueWithWhiteSpaceAroundOnly) {
  struct testCase {
    const char* name;
    // Owned text, since the nesting rows are built from temporaries that a view would outlive.
    std::string text;
    bool ok;
  };
  // The last two rows pin the limit as inclusive: kMaxDepth levels are read and one more is
  // refused.
  const testCase cases[] = {
      {"object", R"({"a":1})", true},
      {"white space around", " \t{ } \r\n ", true},
      {"number alone", "12", true},
      {"second value", "{} {}", false},
      {"stray characters", "{}x", false},
      {"ideographic space after", "{}\u3000", false},
      {"empty", "", false},
      {"only white space", "  \n", false},
      {"unfinished", "[1,2", false},
      {"broken object", R"({"gender":"男")", false},
      {"trailing comma", R"({"a":1,})", false},
      {"deepest nesting read", std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']'), true},
      {"deeper than the limit", std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.ok) << c.name;
}

TEST(Parse, KeepsMembersElementsAndLiterals) {
  // The nodes are the root at 0, the first a at 1, b at 2 with its elements at 3 to 7, the second
  // a at 8 and x at 9. Stepping over b therefore has to land on 8.
  auto tree = parse(R"({ "a" : 12.0 , "b":[ 1.2E1, "q\"}", true, null, [] ],"a":{"x":-0}})");
  ASSERT_TRUE(tree.has_value()) << tree.error().Message;
  auto members = rootOf(*tree).members();
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].first, "a");
  EXPECT_EQ((*members)[0].second.text(), "12.0");  // numbers keep their literal
  EXPECT_EQ((*members)[2].first, "a");             // a repeated name stays in its place
  auto inner = (*members)[2].second.members();
  // The size is read only if members succeeded, thanks to the short circuit.
  ASSERT_TRUE(inner && inner->size() == 1u);
  // Converting to an integer would lose this minus sign.
  EXPECT_EQ((*inner)[0].second.text(), "-0");

  auto list = (*members)[1].second.elements();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 5u);
  const kind kinds[] = {kind::number, kind::string, kind::boolean, kind::null, kind::array};
  // Null and the empty array both have empty text, so the kind alone tells them apart.
  const char* texts[] = {"1.2E1", "q\"}", "true", "", ""};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*list)[i].kindOf(), kinds[i]) << i;
    EXPECT_EQ((*list)[i].text(), texts[i]) << i;
  }
  EXPECT_TRUE((*list)[4].elements()->empty());
  EXPECT_FALSE((*list)[0].elements().has_value());
  EXPECT_FALSE((*list)[4].members().has_value());
  EXPECT_TRUE((*list)[3].members()->empty());  // null reads as an object without members
}

// Strings and names come out exactly as decodeString gives them from the JSON text.
TEST(Parse, DecodesStringsAsTheTextReaderDoes) {
  // Raw literals carry JSON escapes, the others raw bytes. In the row with \xc3 before an escape,
  // a lone lead byte ends up next to decoded bytes, and both readers must repair that alike.
  const std::string strings[] = {
      R"("plain")",        R"("a\nb\t\"\\\/")", R"("\u00e9\u3042")",      R"("\ud83d\ude00")",
      "\"\xff\"",          "\"a\xe3\x81\"",     "\"\xed\xa0\x80\"",       "\"\xc3\xa9\"",
      "\"x\xc3\\u00e9y\"", R"("\u0000")",       "\"テイマーとペルキア\"",
  };
  for (const auto& s : strings) {
    // The same literal serves as member name and as array element, so both the key and the string
    // callbacks are covered.
    auto tree = parse("{" + s + ":[" + s + "]}");
    ASSERT_TRUE(tree.has_value()) << s;
    auto members = rootOf(*tree).members();
    ASSERT_EQ(members->size(), 1u) << s;
    EXPECT_EQ((*members)[0].first, decodeString(s)) << s;
    EXPECT_EQ((*(*members)[0].second.elements())[0].text(), decodeString(s)) << s;
  }
}

// A record read from a tree follows the same rules as one read from text.
TEST(DecodeRecord, TreeAgreesWithText) {
  // The name ſext folds to sext, not text, so it counts as undeclared: refused in one mode,
  // skipped in the other.
  const char* values[] = {
      R"({"text":"a","raw":[1, 2]})",
      R"({"TEXT":"a","Raw":5})",
      R"({"text":"a","Text":"b"})",
      R"({"text":null})",
      R"({"text":"a","text":null})",
      R"({"raw":null})",
      "null",
      "{}",
      R"({"text":"a","other":1})",
      R"({"other":1,"text":"a"})",
      R"({"text":1})",
      "[]",
      "\"x\"",
      R"({"ſext":"folded"})",
      R"({"NAME":"u","name":"l"})",
  };
  for (const char* v : values) {
    for (undeclared mode : {undeclared::refuse, undeclared::ignore}) {
      std::string wantText = "default", gotText = "default";
      std::optional<std::string> raw;
      std::optional<value> node;
      const std::array<recordMember, 2> textForm = {
          {{"text", &wantText, nullptr}, {"raw", nullptr, &raw}}};
      const std::array<valueMember, 2> treeForm = {
          {{"text", &gotText, nullptr}, {"raw", nullptr, &node}}};
      auto want = decodeRecord(v, textForm, mode);
      auto tree = parse(v);
      ASSERT_TRUE(tree.has_value()) << v;
      auto got = decodeRecord(rootOf(*tree), treeForm, mode);
      ASSERT_EQ(got.has_value(), want.has_value()) << v;
      // Compared even when both fail: with "other" refused after "text":"a", both readers must
      // already have stored a.
      EXPECT_EQ(gotText, wantText) << v;
      EXPECT_EQ(node.has_value(), raw.has_value()) << v;
      if (node && raw) {
        // Kinds are compared and not texts, because a tree keeps no text for arrays and objects.
        EXPECT_EQ(node->kindOf(), kindOf(*raw)) << v;
      }
    }
  }
}

}  // namespace
}  // namespace glimro::web::json
