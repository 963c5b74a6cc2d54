/*
 * Checks how saved settings and results become JSON text and come back, how one update is merged
 * into a state, and which save arguments and load answers are expected. The decoders read texts
 * built from shared fixtures, and the encoder's output is compared with the same texts byte for
 * byte. The update test finally encodes and decodes the state it built, which ties the limits kept
 * while merging to those the reader accepts.
 */
#include "web/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glimro::web {
namespace {

// Member order and spacing matter: the round trip compares whole texts, so a reordered member or
// an added space fails it although the JSON means the same.
const std::string kSettings =
    R"({"sheetName":"テイマーとペルキア","gender":"女","device":"スマホ","count":3,)"
    R"("distinct":true,"existingOnly":true})";
// The time has milliseconds and the one in sample() has none, so both forms get read. The second
// number is 2^53 - 1, far beyond 32 bits, and has to come back digit for digit.
const std::string kResult =
    R"({"at":"2027-01-03T05:49:16.123Z","kind":"reroll","conditions":"テイマーとペルキア / 性別：女",)"
    R"("dice":"3d38（この回の中で重複なし）","numbers":[4,9007199254740991],"names":"ベータ、ガンマ"})";

// Joins raw JSON without checking it, so callers can pass broken pieces on purpose or "null" for
// absent settings.
std::string stateText(const std::string& settings, const std::string& results) {
  return R"({"version":1,"settings":)" + settings + R"(,"results":[)" + results + "]}";
}

// The number marks the result: sample(25) holds {25} and a name ending in 25, so Numbers[0] tells
// which update a kept result came from.
savedResult sample(int i) {
  return {"2027-01-03T05:49:16Z",    "roll", "テイマーとペルキア", "1d38", {i},
          "名前" + std::to_string(i)};
}

TEST(State, ReadsWhatItWrites) {
  auto state = decodeState(stateText(kSettings, kResult));
  ASSERT_TRUE(state.has_value()) << state.error().Message;
  ASSERT_TRUE(state->Settings.has_value());
  EXPECT_EQ(*state->Settings, (savedSettings{"テイマーとペルキア", "女", "スマホ", 3, true, true}));
  ASSERT_EQ(state->Results.size(), 1u);
  EXPECT_EQ(state->Results[0].Numbers, (std::vector<std::int64_t>{4, 9007199254740991}));
  EXPECT_EQ(state->Results[0].Kind, "reroll");
  EXPECT_EQ(encodeState(*state), stateText(kSettings, kResult));

  // Null settings decode to an absent value, so this state equals a default-constructed one.
  auto empty = decodeState(R"({"version":1,"settings":null,"results":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, savedState{});
  EXPECT_EQ(encodeState({}), R"({"version":1,"settings":null,"results":[]})");
}

// Whatever is in the file, only the record as written is taken; the rest is refused (and the
// caller starts afresh) without a crash or a long wait.
TEST(State, RefusesAnythingButTheRecord) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A new case should break one thing only, or it may be refused for another reason. The oversized
  // text is a valid state padded with spaces, which JSON allows after the value. Two limits are
  // probed one step past what the update test reads back: a count of 11 against 10, and names of
  // 1201 characters against 1200.
  struct hostile {
    std::string Name, Text;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "{version:1}"},
      {"an array", "[]"},
      {"invalid UTF-8", stateText(kSettings, "") + "\xff"},
      {"invalid UTF-8 in a text",
       stateText(R"({"sheetName":"テイマーとペルキア","gender":"","device":"\xc3\x28","count":1,)"
                 R"("distinct":false,"existingOnly":false})",
                 "")},
      {"deep nesting", deep},
      {"nesting one level too deep", stateText(kSettings, R"({"at":[[1]]})")},
      {"larger than the bound", stateText(kSettings, "") + std::string(kMaxStateBytes, ' ')},
      {"another version", R"({"version":2,"settings":null,"results":[]})"},
      {"version as text", R"({"version":"1","settings":null,"results":[]})"},
      {"no settings member", R"({"version":1,"results":[]})"},
      {"an undeclared member", R"({"version":1,"settings":null,"results":[],"x":1})"},
      {"a count of 11", stateText(R"({"sheetName":"テイマーとペルキア","gender":"","device":"",)"
                                  R"("count":11,"distinct":false,"existingOnly":false})",
                                  "")},
      {"a count as text", stateText(R"({"sheetName":"テイマーとペルキア","gender":"","device":"",)"
                                    R"("count":"3","distinct":false,"existingOnly":false})",
                                    "")},
      {"distinct as a number",
       stateText(R"({"sheetName":"テイマーとペルキア","gender":"",)"
                 R"("device":"","count":3,"distinct":1,"existingOnly":false})",
                 "")},
      {"a settings member missing", stateText(R"({"sheetName":"テイマーとペルキア","gender":"",)"
                                              R"("device":"","count":3,"distinct":false})",
                                              "")},
      {"an unknown sheet", stateText(R"({"sheetName":"x","gender":"","device":"","count":1,)"
                                     R"("distinct":false,"existingOnly":false})",
                                     "")},
      {"the single sheet with a gender",
       stateText(R"({"sheetName":"ペルキア単体","gender":"男","device":"","count":1,)"
                 R"("distinct":false,"existingOnly":false})",
                 "")},
      {"a result of another kind",
       stateText("null", R"({"at":"2027-01-03T05:49:16Z","kind":"x",)"
                         R"("conditions":"","dice":"","numbers":[1],"names":""})")},
      {"a result at no time",
       stateText("null", R"({"at":"yesterday","kind":"roll",)"
                         R"("conditions":"","dice":"","numbers":[1],"names":""})")},
      {"a result without numbers",
       stateText("null", R"({"at":"2027-01-03T05:49:16Z","kind":"roll",)"
                         R"("conditions":"","dice":"","numbers":[],"names":""})")},
      {"a number zero",
       stateText("null", R"({"at":"2027-01-03T05:49:16Z","kind":"roll",)"
                         R"("conditions":"","dice":"","numbers":[0],"names":""})")},
      {"names as a list",
       stateText("null", R"({"at":"2027-01-03T05:49:16Z","kind":"roll",)"
                         R"("conditions":"","dice":"","numbers":[1],"names":[]})")},
      {"names too long", stateText("null", R"({"at":"2027-01-03T05:49:16Z","kind":"roll",)"
                                           R"("conditions":"","dice":"","numbers":[1],"names":")" +
                                               std::string(1201, 'a') + R"("})")},
      {"21 results",
       stateText("null",
                 [] {
                   std::string r;
                   // One more than the 20 results an update keeps. The comma precedes each object
                   // but the first, so the list stays well-formed.
                   for (int i = 0; i < 21; ++i)
                     r += (i ? "," : "") +
                          std::string(R"({"at":"2027-01-03T05:49:16Z","kind":"roll",)"
                                      R"("conditions":"","dice":"","numbers":[1],"names":""})");
                   return r;
                 }())},
  };
  for (const auto& c : cases) {
    auto got = decodeState(c.Text);
    EXPECT_FALSE(got.has_value()) << c.Name << ": accepted";
  }
}

TEST(State, UpdatesKeepTheNewestResultsWithinTheBounds) {
  savedState state;
  // The state is moved in, so the return value must be assigned back before state is read again.
  // The newest result goes first: after 25 rounds the list runs from 25 down to 6, and 1 to 5 are
  // gone.
  for (int i = 1; i <= 25; ++i) state = applyUpdate(std::move(state), {std::nullopt, sample(i)});
  ASSERT_EQ(state.Results.size(), kMaxKeptResults);
  EXPECT_EQ(state.Results.front().Numbers[0], 25);
  EXPECT_EQ(state.Results.back().Numbers[0], 6);
  EXPECT_FALSE(state.Settings.has_value()) << "a result alone leaves the settings";

  // The reverse of the check above: settings alone leave the results as they are.
  const savedSettings settings{"ペルキア単体", "", "", 10, false, true};
  state = applyUpdate(std::move(state), {settings, std::nullopt});
  EXPECT_EQ(state.Settings, settings);
  EXPECT_EQ(state.Results.size(), kMaxKeptResults);

  // Results of the longest texts, escaped at six bytes a character: the oldest drop out
  // before the state outgrows its bound.
  savedResult big = sample(1);
  // The three texts hold 1200 + 400 + 200 = 1800 characters, or 10800 bytes once escaped. Twenty
  // such results would take over 216000 bytes, so the size bound has to act before the count
  // bound.
  big.Names = std::string(1200, '\x01');
  big.Conditions = std::string(400, '\x01');
  big.Dice = std::string(200, '\x01');
  for (int i = 0; i < 25; ++i) state = applyUpdate(std::move(state), {std::nullopt, big});
  const std::string text = encodeState(state);
  EXPECT_LE(text.size(), kMaxStateBytes);
  // Trimming must stop in time, not empty the list down to the latest result. The next check
  // proves that size, not count, did the trimming; it fails if kMaxStateBytes grows enough to hold
  // twenty of these.
  EXPECT_GT(state.Results.size(), 1u);
  EXPECT_LT(state.Results.size(), kMaxKeptResults);
  EXPECT_TRUE(decodeState(text).has_value()) << "what is written is read back";
}

TEST(State, SaveArgument) {
  // Parsing is asserted apart from decodeUpdate, so the refused texts below are valid JSON and
  // fail for their content alone.
  auto parse = [](const std::string& text) { return json::parse(text); };
  const std::string bad = "保存する内容が正しくありません。";
  // Settings and Result say which halves the update should carry. A half left out must come out as
  // no value, which applyUpdate takes as "leave unchanged".
  struct updateCase {
    std::string Name, Text;
    bool Settings, Result;
  } good[] = {
      {"settings", R"({"settings":)" + kSettings + "}", true, false},
      {"a result", R"({"result":)" + kResult + "}", false, true},
      {"both, names in any case", R"({"Settings":)" + kSettings + R"(,"RESULT":)" + kResult + "}",
       true, true},
  };
  for (const auto& c : good) {
    auto tree = parse(c.Text);
    ASSERT_TRUE(tree.has_value()) << c.Name;
    auto got = decodeUpdate(json::rootOf(*tree));
    ASSERT_TRUE(got.has_value()) << c.Name << ": " << got.error().Message;
    EXPECT_EQ(got->Settings.has_value(), c.Settings) << c.Name;
    EXPECT_EQ(got->Result.has_value(), c.Result) << c.Name;
  }
  // Null settings alone do not make an update, and a half that is given must be complete: a result
  // with only a time is refused.
  for (const std::string text :
       {"{}", "null", "[]", R"({"settings":null})", R"({"settings":{},"result":null})",
        R"({"state":{}})", R"({"result":{"at":"2027-01-03T05:49:16Z"}})"}) {
    auto tree = parse(text);
    ASSERT_TRUE(tree.has_value()) << text;
    auto got = decodeUpdate(json::rootOf(*tree));
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Message, bad) << text;
  }
  // A missing argument gets the same refusal as a JSON null, not an update that changes nothing.
  auto none = decodeUpdate(std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message, bad);
}

TEST(State, LoadAnswer) {
  EXPECT_EQ(loadedStateJSON({}, false), R"({"settings":null,"results":[],"notice":""})");
  // Only the flag differs from the call above. It fills the notice, which says that the earlier
  // state could not be read and that the next save replaces it.
  EXPECT_EQ(loadedStateJSON({}, true),
            R"({"settings":null,"results":[],"notice":"前回の設定と結果を読み込めなかったため、)"
            R"(初めの状態で始めます。次の保存で置き換わります。"})");
}

}  // namespace
}  // namespace glimro::web
