/*
 * Runs the text-level JSON reader over tables of small inputs with their expected results. The
 * checks go from the outside in: one value cut off the front of a text, objects and arrays split
 * into exact slices, strings and integers decoded, names matched, and last a record filled through
 * pointers to locals. Slices are string views that own nothing, so the texts they come from have
 * to outlive them.
 */
#include "web/json_read.h"

#include <gtest/gtest.h>

#include <array>

namespace glimro::web::json {
namespace {

TEST(ReadFirst, FindsTheValueAndWhatFollows) {
  struct testCase {
    const char* name;
    std::string_view text;
    bool ok;
    std::string_view value;
    // Doubles as the expected outcome of readWhole: "12x" yields the value 12 from readFirst, but
    // the x left over makes cleanEnd false and readWhole fail. Rows with ok false never get as far
    // as this column.
    bool clean;
  };
  const testCase cases[] = {
      {"object", "{\"a\":1}", true, "{\"a\":1}", true},
      {"white space around", " \t{ } \r\n ", true, "{ }", true},
      {"number at the very end", "12", true, "12", true},
      {"number before space", "12 ", true, "12", true},
      {"second value", "{} {}", true, "{}", false},
      {"stray characters", "{}x", true, "{}", false},
      {"number then letters", "12x", true, "12", false},
      {"ideographic space is not JSON white space", "{}\u3000", true, "{}", false},
      {"empty", "", false, "", false},
      {"only white space", "  \n", false, "", false},
      {"unfinished", "[1,2", false, "", false},
      {"broken literal", "nul", false, "", false},
      {"trailing comma", "{\"a\":1,}", false, "", false},
      {"invalid UTF-8 inside a string is read", "\"\xff\"", true, "\"\xff\"", true},
  };
  for (const auto& c : cases) {
    auto got = readFirst(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->Value, c.value) << c.name;
    EXPECT_EQ(cleanEnd(got->Rest), c.clean) << c.name;
    EXPECT_EQ(readWhole(c.text).has_value(), c.clean) << c.name;
  }
}

// The text is 4096 bytes long and nests 2048 deep, well under kMaxDepth, so a refusal here would
// mean that ordinary input hits the nesting limit.
TEST(ReadFirst, DeepNestingWithinABodyIsRead) {
  // The deepest value that fits in an API body.
  std::string deep = std::string(2048, '[') + std::string(2048, ']');
  EXPECT_TRUE(readWhole(deep).has_value());
}

TEST(Members, KeepExactRawTextsInOrder) {
  auto got = members(R"({ "a" : 12.0 , "b":1.2E1,"c" :[ 1, {"x":"}"} ],"d":"q\"}" ,"a":null})");
  ASSERT_TRUE(got.has_value());
  std::vector<std::pair<std::string, std::string>> want = {{"a", "12.0"},
                                                           {"b", "1.2E1"},
                                                           {"c", R"([ 1, {"x":"}"} ])"},
                                                           {"d", R"("q\"}")"},
                                                           {"a", "null"}};
  // A wrong count ends the test here, because the loop indexes both lists by the same i.
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*got)[i].Name, want[i].first) << i;
    EXPECT_EQ((*got)[i].Value, want[i].second) << i;
  }
  // The name a stands at positions 0 and 4, and the later one wins. Its result is the
  // four-character text null, which is not the same as the nullopt for a name that is absent.
  EXPECT_EQ(lastExact(*got, "a"), "null");
  EXPECT_EQ(lastExact(*got, "A"), std::nullopt);

  EXPECT_TRUE(members("null").has_value());
  EXPECT_TRUE(members("null")->empty());
  EXPECT_FALSE(members("[1]").has_value());
  // A string whose content looks like an object is still a string.
  EXPECT_FALSE(members("\"{}\"").has_value());
}

// Commas and brackets within strings or nested arrays do not split an element, so this text has
// five elements and not more.
TEST(Elements, KeepExactRawTexts) {
  auto got = elements(R"([ null ,"a,b", [1,[2]] ,1e1,{"k":"]"}])");
  ASSERT_TRUE(got.has_value());
  std::vector<std::string_view> want = {"null", R"("a,b")", "[1,[2]]", "1e1", R"({"k":"]"})"};
  EXPECT_EQ(*got, want);
  EXPECT_TRUE(elements("[ ]")->empty());
  // Unlike members, elements does not take null for an empty container.
  EXPECT_FALSE(elements("null").has_value());
  EXPECT_FALSE(elements("{}").has_value());
}

TEST(DecodeString, EscapesAndBrokenText) {
  struct testCase {
    const char* name;
    std::string_view value;
    std::string_view want;
  };
  // In the raw literals the backslashes reach the decoder as JSON escapes; elsewhere C++ turns
  // them into bytes first. The invalid byte row is split after \xff because the b that follows is
  // a hex digit and would be drawn into the escape. Broken bytes are replaced one by one: the two
  // bytes of the truncated sequence give two U+FFFD and the x after them survives.
  const testCase cases[] = {
      {"plain Japanese", "\"テイマー\"", "テイマー"},
      {"simple escapes", R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {"unicode escape", R"("\u7537\u0026")", "男&"},
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"("\ud800x")", "\uFFFDx"},
      {"lone low surrogate", R"("\udc00")", "\uFFFD"},
      {"invalid byte",
       "\"a\xff"
       "b\"",
       "a\uFFFDb"},
      {"truncated sequence",
       "\"\xe7\x94"
       "x\"",
       "\uFFFD\uFFFDx"},
      {"encoded surrogate", "\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeString(c.value), c.want) << c.name;
}

TEST(DecodeInt64, OnlyPlainIntegersInRange) {
  struct testCase {
    std::string_view value;
    std::optional<std::int64_t> want;
  };
  // One past the largest value gives nullopt and is not clamped. 3.0 and 1e1 are refused for how
  // they are written, although both are whole numbers.
  const testCase cases[] = {
      {"3", 3},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"3.0", std::nullopt},
      {"1e1", std::nullopt},
      {"\"3\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeInt64(c.value), c.want) << c.value;
}

TEST(EqualFold, SimpleCaseFolding) {
  EXPECT_TRUE(equalFold("SHEETNAME", "sheetName"));
  // Long s takes two bytes in UTF-8, so this name has 10 bytes against 9 declared: differing byte
  // lengths alone do not rule out a match.
  EXPECT_TRUE(equalFold("\u017FheetName", "sheetName"));  // long s
  EXPECT_TRUE(equalFold("\u212Aey", "key"));              // Kelvin sign
  EXPECT_FALSE(equalFold("sheetNam", "sheetName"));
  EXPECT_FALSE(equalFold("sheetNames", "sheetName"));
  EXPECT_FALSE(equalFold("g\u00EBnder", "gender"));
  EXPECT_FALSE(equalFold("\u0131nputs", "inputs"));  // dotless i stays apart
}

TEST(DecodeRecord, NamesNullsAndModes) {
  struct testCase {
    const char* name;
    std::string_view value;
    undeclared mode;
    bool ok;
    std::string text;                // want: the text member (starts as "default")
    // An empty optional means that the raw target was never set; the text "null" means that a JSON
    // null was stored in it.
    std::optional<std::string> raw;  // want: the raw member
  };
  const testCase cases[] = {
      {"exact names", R"({"text":"a","raw":[1, 2]})", undeclared::refuse, true, "a", "[1, 2]"},
      {"names without regard to case", R"({"TEXT":"a","Raw":5})", undeclared::refuse, true, "a",
       "5"},
      {"later member wins", R"({"text":"a","Text":"b"})", undeclared::refuse, true, "b", {}},
      {"null leaves text unchanged", R"({"text":null})", undeclared::refuse, true, "default", {}},
      {"null after a value leaves it",
       R"({"text":"a","text":null})",
       undeclared::refuse,
       true,
       "a",
       {}},
      {"raw keeps null as text", R"({"raw":null})", undeclared::refuse, true, "default", "null"},
      {"null object", "null", undeclared::refuse, true, "default", {}},
      {"empty object", "{}", undeclared::refuse, true, "default", {}},
      {"undeclared refused", R"({"text":"a","other":1})", undeclared::refuse, false, "", {}},
      {"undeclared ignored", R"({"other":1,"text":"a"})", undeclared::ignore, true, "a", {}},
      {"number for text", R"({"text":1})", undeclared::ignore, false, "", {}},
      {"array for object", "[]", undeclared::ignore, false, "", {}},
      {"string for object", "\"x\"", undeclared::ignore, false, "", {}},
  };
  for (const auto& c : cases) {
    // Fresh targets for each row, so nothing carries over, and "default" shows whether the text
    // was left alone.
    std::string text = "default";
    std::optional<std::string> raw;
    std::array<recordMember, 2> declared = {{{"text", &text, nullptr}, {"raw", nullptr, &raw}}};
    auto got = decodeRecord(c.value, declared, c.mode);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    // What the targets hold after a failure is not compared, so the text column is filler in those
    // rows.
    if (!c.ok) continue;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(raw, c.raw) << c.name;
  }
}

TEST(DecodeRecord, ExactNameWinsOverFolding) {
  std::string lower, upper;
  std::array<recordMember, 2> declared = {{{"name", &lower, nullptr}, {"NAME", &upper, nullptr}}};
  // NAME and name each find their exact entry first. Name has no exact entry and folds to the
  // first declared one, so it overwrites the l in lower with f; with the entries swapped it would
  // go to upper.
  ASSERT_TRUE(decodeRecord(R"({"NAME":"u","name":"l","Name":"f"})", declared, undeclared::refuse));
  EXPECT_EQ(lower, "f");  // folded names go to the first declared match
  EXPECT_EQ(upper, "u");
}

}  // namespace
}  // namespace glimro::web::json
