/*
 * Checks the argument rules by tables of JSON texts, each with the values or the exact refusal
 * message it must give. A text goes through parsed, which stands in for the API body, then through
 * the function under test; payloads are turned back into text by show so that they can be
 * compared. Most checks report a failure and go on to the next row, and the row's name or text
 * says which one failed. Since payloads belong to the parsed tree, a test that looks at one keeps
 * its parsedText in a local variable.
 */
#include "web/arguments.h"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

namespace glimro::web {
namespace {

// Both sheet names are written out instead of taken from the sheet headers, so a change to the
// accepted names shows up as failing rows.
constexpr std::string_view kMain = "テイマーとペルキア";
constexpr std::string_view kSingle = "ペルキア単体";
// The messages are repeated here because those in arguments.cc sit in an unnamed namespace; a new
// wording has to be entered in both places.
const std::string kBadConditions = "検索条件が正しくありません。";
const std::string kSingleSheetConditions = "ペルキア単体では性別・所持デバイスを指定できません。";
const std::string kTooMany = "番号は最大10件まで指定してください。";
const std::string kNone = "番号を1件以上入力してください。";
const std::string kBadDice = "ダイスの個数は1〜10個で指定してください。";

// Takes the position as the message shows it, counted from 1, so the element at index 0 is
// position(1).
std::string position(int p) {
  return "入力" + std::to_string(p) + "には1以上の整数を入力してください。";
}

// got must be a refusal with exactly the message want.
template <typename T>
void expectRefused(const result<T>& got, const std::string& want, std::string_view name) {
  // An accepted result holds no error, so the function has to leave before error() is read below.
  if (got) {
    ADD_FAILURE() << name << ": accepted, want refusal " << want;
    return;
  }
  EXPECT_EQ(got.error().Message, want) << name;
}

// A text as the API hands it on: a value of the body's one tree, or nothing for an empty text
// (a member left out). The tree lives as long as this.
struct parsedText {
  // Held on the heap so that the tree keeps its address when a parsedText is returned or moved,
  // since Value belongs to that tree.
  std::unique_ptr<json::tree> Tree;
  // Declared after Tree and therefore destroyed before it.
  maybeValue Value;
};

parsedText parsed(std::string_view text) {
  parsedText out;
  // Leaves Value empty, which is how a missing member looks; the text null gives a value of kind
  // null instead.
  if (text.empty()) return out;
  auto tree = json::parse(text);
  // A mistyped row is reported as such, and the function under test then sees a missing argument.
  if (!tree) {
    ADD_FAILURE() << "not JSON: " << text;
    return out;
  }
  // The tree moves to its final place first and the root is taken from there, not from the local
  // tree that is about to go away.
  out.Tree = std::make_unique<json::tree>(std::move(*tree));
  out.Value = json::rootOf(*out.Tree);
  return out;
}

// A value written back compactly, to compare a payload with the text it came from.
std::string show(const json::value& v) {
  // White space between tokens is lost but a number keeps its spelling: [ 12.0 , "3"] comes back
  // as [12.0,"3"]. Strings are put in quotes without escaping, so the expected payloads must
  // contain nothing that needs an escape.
  switch (v.kindOf()) {
    case json::kind::null:
      return "null";
    case json::kind::string:
      return "\"" + v.text() + "\"";
    case json::kind::array: {
      std::string out = "[";
      const auto elements = v.elements();
      // A length above 1 means that something follows the opening bracket, so each element but the
      // first gets a comma before it.
      for (const auto& e : *elements) out += (out.size() > 1 ? "," : "") + show(e);
      return out + "]";
    }
    case json::kind::object: {
      std::string out = "{";
      const auto members = v.members();
      // Repeated names are written out again one by one, which the rows with duplicate members
      // rely on.
      for (const auto& [name, m] : *members)
        out += (out.size() > 1 ? ",\"" : "\"") + std::string(name) + "\":" + show(m);
      return out + "}";
    }
    default:
      // Numbers and booleans come out as their own text, so 1e1 stays 1e1 and is not turned into
      // 10.
      return v.text();
  }
}

// Nothing gives an empty text and JSON null gives "null", so the rows can tell a missing payload
// from an explicit null.
std::string show(const maybeValue& v) { return v ? show(*v) : ""; }

// What an accepted row must yield: the three options, then the payload in the compact form that
// show writes.
struct accepted {
  std::string_view sheet, gender, device;
  std::string_view payload;
};

// Each row names its method as the API spells it, because the same argument is judged differently
// by method: a bare array is a payload for searchCharacters but a refusal for getMetadata.
TEST(QueryArgument, OptionsAndPayload) {
  struct testCase {
    const char* name;
    std::string_view method;
    std::string_view argument;
    std::variant<accepted, std::string> want;  // the options and payload, or the message
  };
  // For getMetadata and listCharacters the expected payload repeats the whole object, since only a
  // search or a roll picks out one member. Rows with inputs or a count of doubtful form still pass
  // here, because this step hands the payload on without judging it.
  const testCase cases[] = {
      {"metadata, argument missing", "getMetadata", "", accepted{kMain, "", "", ""}},
      {"metadata, null", "getMetadata", "null", accepted{kMain, "", "", "null"}},
      {"metadata, empty object", "getMetadata", "{}", accepted{kMain, "", "", "{}"}},
      {"metadata, bare array", "getMetadata", "[1]", kBadConditions},
      {"metadata, string", "getMetadata", "\"x\"", kBadConditions},
      {"all three options", "getMetadata",
       R"({"sheetName":"テイマーとペルキア","gender":"女","device":"D1"})",
       accepted{kMain, "女", "D1",
                R"({"sheetName":"テイマーとペルキア","gender":"女","device":"D1"})"}},
      {"single sheet alone", "getMetadata", R"({"sheetName":"ペルキア単体"})",
       accepted{kSingle, "", "", R"({"sheetName":"ペルキア単体"})"}},
      {"single sheet with gender", "getMetadata", R"({"sheetName":"ペルキア単体","gender":"男"})",
       kSingleSheetConditions},
      {"single sheet with device", "rollDice",
       R"({"sheetName":"ペルキア単体","device":" ","count":1})", kSingleSheetConditions},
      {"empty sheet name", "getMetadata", R"({"sheetName":""})", kBadConditions},
      {"unknown sheet", "getMetadata", R"({"sheetName":"Sheet1"})", kBadConditions},
      {"gender with a leading space", "getMetadata", R"({"gender":" 男"})", kBadConditions},
      {"gender other value", "getMetadata", R"({"gender":"other"})", kBadConditions},
      {"gender as a number", "getMetadata", R"({"gender":1})", kBadConditions},
      {"undeclared member", "getMetadata", R"({"sheet":"x"})", kBadConditions},
      {"explicit null gender", "getMetadata", R"({"gender":null})", kBadConditions},
      {"explicit null sheet name", "searchCharacters", R"({"sheetName":null,"inputs":[1]})",
       kBadConditions},
      {"explicit null device after a value", "getMetadata", R"({"device":"D1","device":null})",
       kBadConditions},
      // Only the exact spelling counts as an explicit null; folded names leave the default.
      {"null under another case", "getMetadata", R"({"Gender":null})",
       accepted{kMain, "", "", R"({"Gender":null})"}},
      {"name without regard to case", "getMetadata", R"({"Gender":"男"})",
       accepted{kMain, "男", "", R"({"Gender":"男"})"}},
      {"later duplicate wins", "getMetadata", R"({"gender":"女","GENDER":"男"})",
       accepted{kMain, "男", "", R"({"gender":"女","GENDER":"男"})"}},
      {"value after a null", "getMetadata", R"({"gender":null,"gender":"女"})",
       accepted{kMain, "女", "", R"({"gender":null,"gender":"女"})"}},
      {"inputs kept raw", "searchCharacters", R"({"inputs":[ 12.0 , "3"],"count":2})",
       accepted{kMain, "", "", R"([12.0,"3"])"}},
      {"inputs null passes on", "searchCharacters", R"({"inputs":null})",
       accepted{kMain, "", "", "null"}},
      {"inputs missing", "searchCharacters", R"({"gender":"男"})", accepted{kMain, "男", "", ""}},
      {"count kept raw", "rollDice", R"({"count":1e1,"inputs":[]})",
       accepted{kMain, "", "", "1e1"}},
      {"bare inputs list", "searchCharacters", R"(["3",5])", accepted{kMain, "", "", R"(["3",5])"}},
      {"bare count", "rollDice", "3", accepted{kMain, "", "", "3"}},
      // The roster takes the metadata's argument, refusals included.
      {"roster, argument missing", "listCharacters", "", accepted{kMain, "", "", ""}},
      {"roster, null", "listCharacters", "null", accepted{kMain, "", "", "null"}},
      {"roster, conditions", "listCharacters", R"({"gender":"女","device":"スマホ"})",
       accepted{kMain, "女", "スマホ", R"({"gender":"女","device":"スマホ"})"}},
      {"roster, bare array", "listCharacters", "[1]", kBadConditions},
      {"roster, bare number", "listCharacters", "3", kBadConditions},
      {"roster, undeclared member", "listCharacters", R"({"name":"ペル"})", kBadConditions},
      {"roster, explicit null device", "listCharacters", R"({"device":null})", kBadConditions},
      {"roster, single sheet with gender", "listCharacters",
       R"({"sheetName":"ペルキア単体","gender":"女"})", kSingleSheetConditions},
  };
  for (const auto& c : cases) {
    // Stays in a local variable because the payload in got belongs to this tree and is read by
    // show at the end of the round.
    auto argument = parsed(c.argument);
    auto got = queryArgument(methodNamed(c.method).value(), argument.Value);
    // The alternative held by want decides the branch: a string is the message of a refusal,
    // accepted is a success.
    if (auto* want = std::get_if<std::string>(&c.want)) {
      expectRefused(got, *want, c.name);
      continue;
    }
    const auto& want = std::get<accepted>(c.want);
    // Goes on to the next row, since got must not be dereferenced when it holds an error.
    if (!got) {
      ADD_FAILURE() << c.name << ": refused with " << got.error().Message;
      continue;
    }
    EXPECT_EQ(got->first.SheetName, want.sheet) << c.name;
    EXPECT_EQ(got->first.Gender, want.gender) << c.name;
    EXPECT_EQ(got->first.Device, want.device) << c.name;
    EXPECT_EQ(show(got->second), want.payload) << c.name;
  }
}

using items = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (slot, number)

// The expected pairs hold the slot from 0, the expected messages the position from 1.
TEST(ValidateInputs, ItemsAndMessages) {
  struct testCase {
    const char* name;
    std::string_view payload;
    std::variant<items, std::string> want;
  };
  // In the second row a null, an empty string and a full-width space fill slots 0 to 2, so "7"
  // lands in slot 3. Ten nulls and eleven nulls are a pair: ten pass the length check and fail for
  // want of a number, eleven fail on length alone. 9007199254740991 is 2^53 − 1, tried with its
  // successor both as a number and as a string.
  const testCase cases[] = {
      {"string and number", R"(["3",5])", items{{0, 3}, {1, 5}}},
      {"skipped elements count for slots", "[null,\"\",\"\u3000\",\"7\"]", items{{3, 7}}},
      {"position counts skipped elements", R"([null,"x"])", position(2)},
      {"number 12.0 is whole", "[12.0]", items{{0, 12}}},
      {"number 1.2e1 is whole", "[1.2e1]", items{{0, 12}}},
      {"string 12.0 is not", R"(["12.0"])", position(1)},
      {"full-width digits", R"(["１２"])", items{{0, 12}}},
      {"spaces around a string", "[\" 7\u3000\"]", items{{0, 7}}},
      {"leading zeros", R"(["007"])", items{{0, 7}}},
      {"largest number", "[9007199254740991]", items{{0, 9007199254740991}}},
      {"largest number as a string", R"(["9007199254740991"])", items{{0, 9007199254740991}}},
      {"one past the largest", "[9007199254740992]", position(1)},
      {"one past the largest as a string", R"(["9007199254740992"])", position(1)},
      {"zero", "[1,0]", position(2)},
      {"negative", "[-1]", position(1)},
      {"fraction", "[1.5]", position(1)},
      {"boolean", "[true]", position(1)},
      {"object", "[{}]", position(1)},
      {"nested array", "[[1]]", position(1)},
      {"first failure wins", R"(["x",0])", position(1)},
      {"duplicates stay", "[4,4]", items{{0, 4}, {1, 4}}},
      {"ten elements", "[1,2,3,4,5,6,7,8,9,10]",
       items{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
      {"eleven elements", "[1,2,3,4,5,6,7,8,9,10,11]", kTooMany},
      {"eleven nulls", "[null,null,null,null,null,null,null,null,null,null,null]", kTooMany},
      {"ten nulls", "[null,null,null,null,null,null,null,null,null,null]", kNone},
      {"empty array", "[]", kNone},
      {"missing", "", kTooMany},
      {"null", "null", kTooMany},
      {"number", "5", kTooMany},
      {"string", "\"5\"", kTooMany},
      {"object", R"({"0":5})", kTooMany},
      {"boolean", "true", kTooMany},
  };
  for (const auto& c : cases) {
    // The parsed tree may go at the end of this statement, because the items hold plain integers
    // and nothing of the tree.
    auto got = validateInputs(parsed(c.payload).Value);
    if (auto* want = std::get_if<std::string>(&c.want)) {
      expectRefused(got, *want, c.name);
      continue;
    }
    if (!got) {
      ADD_FAILURE() << c.name << ": refused with " << got.error().Message;
      continue;
    }
    items have;
    // Reduced to pairs, the items can be compared with the table as whole vectors, order and
    // duplicates included.
    for (const auto& item : *got) have.emplace_back(item.Slot, item.ID);
    EXPECT_EQ(have, std::get<items>(c.want)) << c.name;
  }
}

// Zero can mark a refusal in the table because the smallest accepted count is 1.
TEST(ValidateDice, OnlyWholeCountsFromOneToTen) {
  struct testCase {
    std::string_view payload;
    std::int64_t want;  // 0: refused
  };
  // 3.0 and 1e1 are refused although a search takes 12.0: a count has to be spelled as an integer.
  // 99999999999999999999 does not fit in 64 bits, while -9223372036854775808 just fits and is left
  // to the range check.
  const testCase cases[] = {
      {"1", 1},
      {"10", 10},
      {"0", 0},
      {"11", 0},
      {"-1", 0},
      {"3.0", 0},
      {"1e1", 0},
      {"\"3\"", 0},
      {"null", 0},
      {"", 0},
      {"true", 0},
      {"[3]", 0},
      {"99999999999999999999", 0},
      {"-9223372036854775808", 0},
  };
  for (const auto& c : cases) {
    auto got = validateDice(parsed(c.payload).Value);
    if (c.want == 0) {
      expectRefused(got, kBadDice, c.payload);
    } else {
      // A refusal reads as 0, which differs from the wanted count, so it fails the row without
      // touching a missing value.
      EXPECT_EQ(got.value_or(0), c.want) << c.payload;
    }
  }
}

// The two steps together, as a query call runs them.
TEST(Arguments, PayloadFlowsIntoValidation) {
  // Member names match without regard to case, so INPUTS and Device are taken. The null uses up
  // slot 0, which puts the 2 in slot 1.
  auto searchArgument = parsed(R"({"INPUTS":[null,"2"],"Device":"D"})");
  auto search = queryArgument(apiMethod::searchCharacters, searchArgument.Value);
  // ASSERT ends the test here, because the lines below dereference the result; the size check
  // further down guards the index in the same way.
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ(search->first.Device, "D");
  auto found = validateInputs(search->second);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Slot, 1);
  EXPECT_EQ((*found)[0].ID, 2);

  // With no count in the object the first step succeeds with an empty payload, and only
  // validateDice refuses it, with the dice message instead of the one for conditions.
  auto missingArgument = parsed(R"({"gender":"男"})");
  auto missing = queryArgument(apiMethod::rollDice, missingArgument.Value);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(validateDice(missing->second).error().Message, kBadDice);
}

}  // namespace
}  // namespace glimro::web

namespace glimro::web {
namespace {

// The argument of a draw: the filter members and count as the other calls read them, the
// three options strictly typed, nothing else.
TEST(DrawArgument, OptionsStrictlyTyped) {
  // Shared by distinct, existingOnly and keep, so the rows below cannot tell which of them was
  // refused; their names say it.
  const std::string kBadOptions = "ダイスの振り方の指定が正しくありません。";
  // One text and every field that the finished drawRequest must hold, so the defaults of members
  // left out are checked too.
  struct drawAccepted {
    std::string Name, Text;
    std::string Sheet, Gender, Device;
    std::int64_t Count;
    bool Distinct, ExistingOnly;
    std::vector<std::int64_t> Keep;
  } good[] = {
      {"options off", R"({"count":3})", std::string(kMain), "", "", 3, false, false, {}},
      {"every option",
       R"({"sheetName":"テイマーとペルキア","gender":"女","device":"スマホ",)"
       R"("count":1,"distinct":true,"existingOnly":true,"keep":[4,9007199254740991]})",
       std::string(kMain),
       "女",
       "スマホ",
       1,
       true,
       true,
       {4, 9007199254740991}},
      {"names in any case, the later wins",
       R"({"Distinct":true,"DISTINCT":false,"Keep":[],"count":10})",
       std::string(kMain),
       "",
       "",
       10,
       false,
       false,
       {}},
      {"the single sheet",
       R"({"sheetName":"ペルキア単体","count":2,"existingOnly":false})",
       std::string(kSingle),
       "",
       "",
       2,
       false,
       false,
       {}},
  };
  for (const auto& c : good) {
    auto p = parsed(c.Text);
    // The request owns its strings and numbers, so nothing in got depends on p.
    auto got = drawArgument(p.Value);
    // This ends the whole test at the first refused row, and the error is read only when the
    // assertion fails.
    ASSERT_TRUE(got.has_value()) << c.Name << ": " << got.error().Message;
    EXPECT_EQ(got->Options.SheetName, c.Sheet) << c.Name;
    EXPECT_EQ(got->Options.Gender, c.Gender) << c.Name;
    EXPECT_EQ(got->Options.Device, c.Device) << c.Name;
    EXPECT_EQ(got->Count, c.Count) << c.Name;
    EXPECT_EQ(got->Draw.Distinct, c.Distinct) << c.Name;
    EXPECT_EQ(got->Draw.ExistingOnly, c.ExistingOnly) << c.Name;
    EXPECT_EQ(got->Draw.Keep, c.Keep) << c.Name;
  }

  // The rows follow the order of the checks: conditions, then the count, then the options. Each
  // row for a bad option therefore carries a valid count, as otherwise the dice message would come
  // first. [4.0] is refused in keep, unlike a whole number written that way in a search.
  struct drawRefused {
    std::string Name, Text, Message;
  } bad[] = {
      {"no argument", "", kBadConditions},
      {"a bare count", "3", kBadConditions},
      {"an undeclared member", R"({"count":3,"inputs":[]})", kBadConditions},
      {"null for a filter", R"({"count":3,"gender":null})", kBadConditions},
      {"an unknown gender", R"({"count":3,"gender":"男 "})", kBadConditions},
      {"the single sheet filtered", R"({"sheetName":"ペルキア単体","device":"スマホ","count":1})",
       kSingleSheetConditions},
      {"no count", R"({"distinct":true})", kBadDice},
      {"eleven dice", R"({"count":11,"distinct":true})", kBadDice},
      {"distinct as a string", R"({"count":3,"distinct":"true"})", kBadOptions},
      {"distinct as a number", R"({"count":3,"distinct":1})", kBadOptions},
      {"existingOnly null", R"({"count":3,"existingOnly":null})", kBadOptions},
      {"keep not an array", R"({"count":1,"keep":4})", kBadOptions},
      {"keep with a string", R"({"count":1,"keep":["4"]})", kBadOptions},
      {"keep with a fraction", R"({"count":1,"keep":[4.0]})", kBadOptions},
      {"keep with zero", R"({"count":1,"keep":[0]})", kBadOptions},
      {"keep beyond 2^53 - 1", R"({"count":1,"keep":[9007199254740992]})", kBadOptions},
      {"keep with eleven numbers", R"({"count":1,"keep":[1,2,3,4,5,6,7,8,9,10,11]})", kBadOptions},
  };
  for (const auto& c : bad) {
    auto p = parsed(c.Text);
    // The message tells which check refused the text, so a row caught by an earlier check than
    // intended fails as well.
    expectRefused(drawArgument(p.Value), c.Message, c.Name);
  }
}

}  // namespace
}  // namespace glimro::web
