/*
 * Pins down the UTF-8 text rules with one table of inputs and expected results for each function
 * under test. Each test passes its rows straight to the function and compares with EXPECT_EQ,
 * which does not stop the loop, so one run reports every failing row. The tests share no state and
 * can run in any order; a new edge case needs only a new row.
 */
#include "sheet/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace glimro::sheet {
namespace {

// Spells an empty optional as a word, so that a refusal in a failure message cannot be taken for a
// number.
std::string show(std::optional<std::int64_t> n) {
  return n ? std::to_string(*n) : std::string("(none)");
}

// The rows cover both routes through positiveInteger. "123456789012345678" has 18 digits, so
// plainDigits reads it and the range check refuses it; "0009007199254740991" has 19, so it goes
// through from_chars and passes with its zeros dropped.
TEST(PositiveInteger, AcceptsOnlyPlainNumbersInRange) {
  struct {
    // Labels the row in the failure message, where white space in the text would be hard to see.
    const char* name;
    std::string_view text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"plain", "12", 12},
      {"leading zeros", "007", 7},
      {"full-width digits", "１２", 12},
      {"full-width and ASCII mixed", "１2", 12},
      {"spaces around", "  5\t\n", 5},
      {"ideographic spaces around", "\u3000１２\u3000", 12},
      {"no-break space and NEL around", "\u00A03\u0085", 3},
      {"largest", "9007199254740991", 9007199254740991},
      {"largest with leading zeros", "0009007199254740991", 9007199254740991},
      {"one above largest", "9007199254740992", std::nullopt},
      {"beyond 64 bits", "99999999999999999999", std::nullopt},
      {"zero", "0", std::nullopt},
      {"zeros", "000", std::nullopt},
      {"18 digits", "123456789012345678", std::nullopt},
      {"plus sign", "+5", std::nullopt},
      {"minus sign", "-5", std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", " \u3000 ", std::nullopt},
      {"space inside", "1 2", std::nullopt},
      {"decimal point", "1.0", std::nullopt},
      {"exponent", "1e3", std::nullopt},
      {"trailing letter", "12a", std::nullopt},
      {"other script digits", "\u0663", std::nullopt},
      {"zero-width space is no white space", "\u200B5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = positiveInteger(c.text);
    EXPECT_EQ(got, c.want) << c.name << ": positiveInteger(\"" << c.text << "\") = " << show(got)
                           << ", want " << show(c.want);
  }
}

// Values are compared as doubles: "0x1.8p3" is 1.5 × 8 = 12, while "9007199254740992.0" is exactly
// 2^53, one above kMaxNumber, and stays as it is. "0x18" stays too, since hexadecimal needs a p
// exponent.
TEST(NormaliseWholeNumber, RewritesOnlyIntegralValuesInRange) {
  struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"12", "12"},
      {"12.0", "12"},
      {"1.2E1", "12"},
      {"1.2e+1", "12"},
      {"0x1.8p3", "12"},
      {"0X1.8P3", "12"},
      {"+12.0", "12"},
      {"120e-1", "12"},
      {"9007199254740991.0", "9007199254740991"},
      {"1", "1"},
      {"007", "7"},
      {"999999999999999", "999999999999999"},
      {"0009007199254740991", "9007199254740991"},
      // Left unchanged:
      {"9007199254740992.0", "9007199254740992.0"},
      {"7.5", "7.5"},
      {"0", "0"},
      {"0.0", "0.0"},
      {"-3", "-3"},
      {"-0x1p3", "-0x1p3"},
      {"0x1p-1", "0x1p-1"},
      {"0x18", "0x18"},
      {"1e400", "1e400"},
      {"1e-400", "1e-400"},
      {"inf", "inf"},
      {"+Inf", "+Inf"},
      {"nan", "nan"},
      {"", ""},
      {"+", "+"},
      {"+-12", "+-12"},
      {" 12", " 12"},
      {"12 ", "12 "},
      {"1,000", "1,000"},
      {"abc", "abc"},
  };
  for (const auto& c : cases) {
    std::string got = normaliseWholeNumber(c.text);
    EXPECT_EQ(got, c.want) << "normaliseWholeNumber(\"" << c.text << "\") = \"" << got
                           << "\", want \"" << c.want << "\"";
  }
}

// Malformed bytes decode to U+FFFD, which is not white space, so trimming stops there: C0 A0 would
// spell 0x20, but is overlong and kept.
TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct {
    const char* name;
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"empty", "", ""},
      {"nothing to trim", "a b", "a b"},
      {"ASCII white space", " \t\n\v\f\ra b\r\n ", "a b"},
      {"ideographic space", "\u3000女\u3000", "女"},
      {"Latin-1 and general punctuation spaces", "\u0085\u00A0\u2000x\u200A\u2028\u2029\u202F",
       "x"},
      {"other Unicode spaces", "\u1680\u205Fx\u3000", "x"},
      {"white space only", " \u3000\t", ""},
      {"zero-width space is kept", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"BOM is kept", "\uFEFFx", "\uFEFFx"},
      {"information separators are kept", "\x1Cx\x1F", "\x1Cx\x1F"},
      {"malformed byte is kept", "\xFF x \xFF", "\xFF x \xFF"},
      {"truncated ideographic space is kept", "x\xE3\x80", "x\xE3\x80"},
      {"overlong space is kept", "\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},
  };
  for (const auto& c : cases) {
    // The result is a view into the row's literal, which outlives the loop.
    std::string_view got = trimSpace(c.text);
    EXPECT_EQ(got, c.want) << c.name << ": trimSpace(\"" << c.text << "\") = \"" << got
                           << "\", want \"" << c.want << "\"";
  }
}

}  // namespace
}  // namespace glimro::sheet
