/*
 * Checks the ASCII helpers with tables of inputs and expected results, chosen mostly at the edges
 * where a byte range or a length check could be off by one.
 */
#include "platform/ascii.h"

#include <gtest/gtest.h>

namespace glimro::ascii {
namespace {

TEST(Ascii, EqualFoldFoldsOnlyAsciiLetters) {
  struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"GZIP", "gzip", true},
      {"", "", true},
      {"gzip", "gzi", false},
      {"gzi", "gzip", false},
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit but are not letters
      {"@", "`", false},                // nor are 0x40 and 0x60
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: only ASCII letters fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(startsWithFold("Location: /x", "location:"));
  // Shorter than the prefix, so the size check refuses it before any byte is compared; the next
  // text is long enough and differs at its fourth letter.
  EXPECT_FALSE(startsWithFold("Loc", "location:"));
  EXPECT_FALSE(startsWithFold("Locution: /x", "location:"));
}

TEST(Ascii, HexValue) {
  EXPECT_EQ(hexValue('0'), 0);
  EXPECT_EQ(hexValue('9'), 9);
  EXPECT_EQ(hexValue('a'), 10);
  EXPECT_EQ(hexValue('F'), 15);
  // '/' and ':' enclose the digits in ASCII, '@' and '`' come just before 'A' and 'a', and 'G' and
  // 'g' just after 'F' and 'f'.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(hexValue(c), -1) << int(c);
}

TEST(Ascii, PercentDecode) {
  struct {
    std::string_view in;
    bool plusIsSpace;
    std::optional<std::string> out;
  } cases[] = {
      {"/a%20b", false, "/a b"},
      {"%e3%81%82", false, "\xE3\x81\x82"},
      {"%00", false, std::string(1, '\0')},
      {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},
      {"", false, ""},
      {"%", false, std::nullopt},
      {"ab%4", false, std::nullopt},
      {"%zz", false, std::nullopt},
      {"%4g", true, std::nullopt},
  };
  // In "ab%4" the "%" is at 2, and 2 + 2 reaches the size 4, so nullopt. "%2B" gives 2 * 16 + 11 =
  // 43, a "+" that stays, since decoded bytes aren't read again.
  for (const auto& c : cases) {
    EXPECT_EQ(percentDecode(c.in, c.plusIsSpace), c.out) << c.in;
  }
}

}  // namespace
}  // namespace glimro::ascii
