/*
 * Pins down the JSON reader by its results: which texts it accepts, how a tree is walked, how
 * strings decode, and how an object is spread over declared targets. Most tests are tables run by
 * one loop, which streams the case's name or literal into a failure. A tree comes from parse or
 * parseFirst, and rootOf gives the value from which members() and elements() go down. A parse
 * result is asserted before it is dereferenced, because a failed one holds no tree.
 */
#include "web/json/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace glimro::web::json {
namespace {

TEST(Parse, OneValueWithWhiteSpaceAroundOnly) {
  struct testCase {
    const char* name;
    // Owned, because the depth cases are built at run time; a view would be left pointing into a
    // destroyed temporary.
    std::string text;
    bool ok;
  };
  // The two depth cases sit on either side of the limit: kMaxDepth nested arrays must be read and
  // one more must fail. U+3000 is refused because JSON white space is only space, tab, line feed
  // and carriage return.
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
  // The string holds an escaped quote and then a brace, so a reader that ended the string at the
  // first quote, or counted braces inside strings, would lose its place. 12.0, 1.2E1 and -0 are
  // spellings that a round trip through a number type could change.
  auto tree = parse(R"({ "a" : 12.0 , "b":[ 1.2E1, "q\"}", true, null, [] ],"a":{"x":-0}})");
  ASSERT_TRUE(tree.has_value()) << tree.error().Message;
  auto members = rootOf(*tree).members();
  ASSERT_TRUE(members.has_value());
  // Three and not two: the second "a" neither replaces the first nor is merged with it. Choosing
  // between repeated names is left to later steps such as decodeRecord.
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].first, "a");
  EXPECT_EQ((*members)[0].second.text(), "12.0");  // numbers keep their literal
  EXPECT_EQ((*members)[2].first, "a");             // a repeated name stays in its place
  auto inner = (*members)[2].second.members();
  ASSERT_TRUE(inner && inner->size() == 1u);
  EXPECT_EQ((*inner)[0].second.text(), "-0");

  auto list = (*members)[1].second.elements();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 5u);
  const kind kinds[] = {kind::number, kind::string, kind::boolean, kind::null, kind::array};
  // What text() gives by kind: the literal for a number or boolean, the decoded characters for a
  // string, and nothing for null or an array. Empty text alone therefore does not tell null from
  // an empty string; kindOf() does.
  const char* texts[] = {"1.2E1", "q\"}", "true", "", ""};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*list)[i].kindOf(), kinds[i]) << i;
    EXPECT_EQ((*list)[i].text(), texts[i]) << i;
  }
  // An empty array succeeds with no elements, whereas asking a value of the wrong kind fails, so
  // the two outcomes stay distinct.
  EXPECT_TRUE((*list)[4].elements()->empty());
  EXPECT_FALSE((*list)[0].elements().has_value());
  EXPECT_FALSE((*list)[4].members().has_value());
  EXPECT_TRUE((*list)[3].members()->empty());  // null reads as an object without members
}

// The first value of a text and how far it reaches: what follows it is left to the caller.
TEST(ParseFirst, FindsTheValueAndLeavesWhatFollows) {
  struct testCase {
    const char* name;
    std::string_view text;
    bool ok;
    kind root;
    std::string_view rest;  // what follows the value, past any white space the reader took
  };
  // "{} {}" and "{}x" fail under parse but succeed here, because only the first value counts.
  // "12x" ends its number at the x, while "nul" never completes a value. The trailing comma lies
  // inside the object, so it fails here too.
  const testCase cases[] = {
      {"object", "{\"a\":1}", true, kind::object, ""},
      {"white space around", " \t{ } \r\n ", true, kind::object, ""},
      {"number at the very end", "12", true, kind::number, ""},
      {"second value", "{} {}", true, kind::object, "{}"},
      {"stray characters", "{}x", true, kind::object, "x"},
      {"number then letters", "12x", true, kind::number, "x"},
      {"ideographic space is not JSON white space", "{}\u3000", true, kind::object, "\u3000"},
      {"invalid UTF-8 inside a string is read", "\"\xff\"", true, kind::string, ""},
      {"empty", "", false, kind::null, ""},
      {"only white space", "  \n", false, kind::null, ""},
      {"unfinished", "[1,2", false, kind::null, ""},
      {"broken literal", "nul", false, kind::null, ""},
      {"trailing comma", "{\"a\":1,}", false, kind::null, ""},
  };
  for (const auto& c : cases) {
    auto got = parseFirst(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    // Rows expected to fail stop here, so their root and rest entries are only fillers.
    if (!got) continue;
    EXPECT_EQ(rootOf(got->Tree).kindOf(), c.root) << c.name;
    std::string_view rest = c.text.substr(got->Used);
    // Used may or may not include the white space after the value, so it is stripped before
    // comparing: for "{} {}", an offset of 2 or 3 both leave "{}". When only white space or
    // nothing is left, the search returns npos, and min cuts that to the size, since remove_prefix
    // must not go past the end.
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t\r\n")));
    EXPECT_EQ(rest, c.rest) << c.name;
  }
}

// Strings and member names come out decoded, with every byte that starts no well-formed
// UTF-8 sequence replaced by U+FFFD.
TEST(Parse, DecodesStringsAndNames) {
  struct testCase {
    std::string json;
    std::string want;
  };
  // The literal after \xff is split because a C++ hex escape takes every hex digit that follows,
  // and "b" is one. The NUL case builds its string by length, as construction from a C string
  // would stop at the zero byte. Replacement goes byte by byte: E7 94 before "x" lacks its third
  // byte and gives two U+FFFD, not one.
  const testCase cases[] = {
      {R"("plain")", "plain"},
      {"\"テイマーとペルキア\"", "テイマーとペルキア"},
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u7537\u0026\u00e9")", "男&é"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xc3\xa9\"", "é"},
      {"\"a\xff"
       "b\"",
       "a\uFFFDb"},
      {"\"\xe7\x94"
       "x\"",
       "\uFFFD\uFFFDx"},
      {"\"a\xe3\x81\"", "a\uFFFD\uFFFD"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\"x\xc3\\u00e9y\"", "x\uFFFDéy"},          // a broken byte before an escape
  };
  for (const auto& c : cases) {
    // The same literal serves as member name and as array element, so one case checks that both
    // are decoded alike.
    auto tree = parse("{" + c.json + ":[" + c.json + "]}");
    ASSERT_TRUE(tree.has_value()) << c.json;
    auto members = rootOf(*tree).members();
    ASSERT_EQ(members->size(), 1u) << c.json;
    EXPECT_EQ((*members)[0].first, c.want) << c.json;
    EXPECT_EQ((*(*members)[0].second.elements())[0].text(), c.want) << c.json;
  }
}

// Each row decodes one text into a string target and a raw value target. Null behaves differently
// in each: the string keeps what it had, while the raw target records a value of kind null.
TEST(DecodeRecord, NamesNullsAndModes) {
  struct testCase {
    const char* name;
    std::string_view json;
    undeclared mode;
    bool ok;
    std::string text;               // want: the text member (starts as "default")
    // Empty means that the target must stay unset, which differs from kind::null, where the member
    // was given as null.
    std::optional<kind> raw;        // want: the kind of the value member, if given
    std::string_view rawText = "";  // want: its text
  };
  const testCase cases[] = {
      {"exact names", R"({"text":"a","raw":[1, 2]})", undeclared::refuse, true, "a", kind::array},
      {"names without regard to case", R"({"TEXT":"a","Raw":5})", undeclared::refuse, true, "a",
       kind::number, "5"},
      {"later member wins", R"({"text":"a","Text":"b"})", undeclared::refuse, true, "b", {}},
      {"later value member wins", R"({"raw":1,"RAW":"x"})", undeclared::refuse, true, "default",
       kind::string, "x"},
      {"null leaves text unchanged", R"({"text":null})", undeclared::refuse, true, "default", {}},
      {"null after a value leaves it",
       R"({"text":"a","text":null})",
       undeclared::refuse,
       true,
       "a",
       {}},
      {"a value member keeps null", R"({"raw":null})", undeclared::refuse, true, "default",
       kind::null},
      {"null object", "null", undeclared::refuse, true, "default", {}},
      {"empty object", "{}", undeclared::refuse, true, "default", {}},
      {"undeclared refused", R"({"text":"a","other":1})", undeclared::refuse, false, "", {}},
      {"undeclared ignored", R"({"other":1,"text":"a"})", undeclared::ignore, true, "a", {}},
      {"number for text", R"({"text":1})", undeclared::ignore, false, "", {}},
      {"array for object", "[]", undeclared::ignore, false, "", {}},
      {"string for object", "\"x\"", undeclared::ignore, false, "", {}},
  };
  for (const auto& c : cases) {
    auto tree = parse(c.json);
    ASSERT_TRUE(tree.has_value()) << c.name;
    // Set afresh for each row, so "default" surviving shows that the decoder did not write to the
    // target.
    std::string text = "default";
    std::optional<value> raw;
    const std::array<valueMember, 2> declared = {
        {{"text", &text, nullptr}, {"raw", nullptr, &raw}}};
    auto got = decodeRecord(rootOf(*tree), declared, c.mode);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    // After a refusal nothing is asserted about the targets, so this test does not promise that
    // they are untouched.
    if (!c.ok) continue;
    EXPECT_EQ(text, c.text) << c.name;
    ASSERT_EQ(raw.has_value(), c.raw.has_value()) << c.name;
    if (raw) {
      EXPECT_EQ(raw->kindOf(), *c.raw) << c.name;
      EXPECT_EQ(raw->text(), c.rawText) << c.name;
    }
  }
}

// Which declared member a name goes to: letter case aside, names must be the same.
TEST(DecodeRecord, NamesFoldSimply) {
  struct testCase {
    std::string name;
    std::string_view want;  // the declared member that gets the value; empty for none
  };
  // Only U+017F and U+212A reach ASCII letters by folding; ë and dotless i do not match e and i.
  // "sheetNam" and "sheetNames" guard against comparing only a common prefix.
  const testCase cases[] = {
      {"SHEETNAME", "sheetName"}, {"\u017FheetName", "sheetName"},  // long s
      {"\u212Aey", "key"},                                          // Kelvin sign
      {"sheetNam", ""},           {"sheetNames", ""},
      {"g\u00EBnder", ""},        {"\u0131nputs", ""},  // dotless i stays apart
  };
  for (const auto& c : cases) {
    auto tree = parse("{\"" + c.name + "\":\"v\"}");
    ASSERT_TRUE(tree.has_value()) << c.name;
    std::string sheetName, key, gender, inputs;
    const std::array<valueMember, 4> declared = {{{"sheetName", &sheetName, nullptr},
                                                  {"key", &key, nullptr},
                                                  {"gender", &gender, nullptr},
                                                  {"inputs", &inputs, nullptr}}};
    // Undeclared members are ignored here so that a name matching nothing still decodes, and the
    // miss shows as four empty strings.
    ASSERT_TRUE(decodeRecord(rootOf(*tree), declared, undeclared::ignore)) << c.name;
    // The object has a single member with the value "v", so at most one target is filled and the
    // order of these tests does not matter.
    std::string_view got = !sheetName.empty() ? "sheetName"
                           : !key.empty()     ? "key"
                           : !gender.empty()  ? "gender"
                           : !inputs.empty()  ? "inputs"
                                              : "";
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(DecodeRecord, ExactNameWinsOverFolding) {
  auto tree = parse(R"({"NAME":"u","name":"l","Name":"f"})");
  ASSERT_TRUE(tree.has_value());
  std::string lower, upper;
  const std::array<valueMember, 2> declared = {
      {{"name", &lower, nullptr}, {"NAME", &upper, nullptr}}};
  // "NAME" goes to upper and "name" to lower by exact match. "Name" has no exact match, so it
  // folds to the first declared entry and overwrites "l" with "f". Swapping the declared entries
  // would send it to upper instead.
  ASSERT_TRUE(decodeRecord(rootOf(*tree), declared, undeclared::refuse));
  EXPECT_EQ(lower, "f");  // folded names go to the first declared match
  EXPECT_EQ(upper, "u");
}

TEST(DecodeInt64, OnlyPlainIntegersInRange) {
  struct testCase {
    std::string_view literal;
    std::optional<std::int64_t> want;
  };
  // Both ends of the range are read and one past the maximum is refused, not wrapped or clamped.
  // "3.0" and "1e1" are whole numbers in value but are refused for their spelling, and empty text
  // gives nullopt, not zero.
  const testCase cases[] = {
      {"3", 3},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"3.0", std::nullopt},
      {"1e1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeInt64(c.literal), c.want) << c.literal;
}

}  // namespace
}  // namespace glimro::web::json
