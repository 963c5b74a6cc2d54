/*
 * Pins down the UTF-8 decoder and encoder at the edges of each sequence length, then the text and
 * path conversions built on them. The tables hold raw bytes as hex escapes, so the expectations do
 * not depend on the encoding of the source. Decoding is checked for value, length and fault
 * together, encoding by bytes and by decoding them again, and the conversions in both directions.
 * A change to the bounds in decode or encode should show up here first.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace glimro::utf8 {
namespace {

// Byte strings are compared and printed through this, so that a failure shows readable codes even
// when the bytes are not valid text.
std::string hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Two digits, a space and the terminator fill the four chars exactly. The cast to unsigned
    // char matters: a negative char would be widened to something like FFFFFFC2 and be cut off.
    char b[4];
    std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(c));
    out += b;
  }
  return out;
}

const char* name(fault f) {
  switch (f) {
    case fault::none:
      return "none";
    case fault::truncated:
      return "truncated";
    case fault::invalid:
      return "invalid";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when a new fault is not listed.
  return "?";
}

// Rows that hold a NUL need an explicit length, as a plain literal would end there. A short input
// counts as truncated only while its present bytes are acceptable: E3 81 could still be completed,
// but E0 80 is already invalid because the byte after E0 must be at least A0.
TEST(Utf8, DecodesOnlyTheShortestFormOfAScalarValue) {
  struct {
    std::string_view bytes;
    char32_t value;
    int length;
    fault f;
  } cases[] = {
      // Each length at its bounds.
      {std::string_view("\x00", 1), 0x0, 1, fault::none},
      {"\x7F", 0x7F, 1, fault::none},
      {"\xC2\x80", 0x80, 2, fault::none},
      {"\xDF\xBF", 0x7FF, 2, fault::none},
      {"\xE0\xA0\x80", 0x800, 3, fault::none},
      {"\xED\x9F\xBF", 0xD7FF, 3, fault::none},
      {"\xEE\x80\x80", 0xE000, 3, fault::none},
      {"\xEF\xBF\xBF", 0xFFFF, 3, fault::none},
      {"\xF0\x90\x80\x80", 0x10000, 4, fault::none},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, fault::none},
      {"\xE3\x81\x82x", 0x3042, 3, fault::none},  // only the sequence is taken
      // Overlong forms: no space, no "<", no NUL.
      {"\xC0\xA0", kReplacement, 1, fault::invalid},
      {"\xC1\xBF", kReplacement, 1, fault::invalid},
      {"\xC0\x80", kReplacement, 1, fault::invalid},
      {"\xE0\x80\xBC", kReplacement, 1, fault::invalid},
      {"\xE0\x9F\xBF", kReplacement, 1, fault::invalid},
      {"\xF0\x8F\xBF\xBF", kReplacement, 1, fault::invalid},
      // Surrogates.
      {"\xED\xA0\x80", kReplacement, 1, fault::invalid},
      {"\xED\xBF\xBF", kReplacement, 1, fault::invalid},
      // Past U+10FFFF, and bytes that lead nothing.
      {"\xF4\x90\x80\x80", kReplacement, 1, fault::invalid},
      {"\xF5\x80\x80\x80", kReplacement, 1, fault::invalid},
      {"\xFF", kReplacement, 1, fault::invalid},
      {"\x80", kReplacement, 1, fault::invalid},
      {"\xBF", kReplacement, 1, fault::invalid},
      // Bad continuations, in each place.
      {"\xC2\x41", kReplacement, 1, fault::invalid},
      {"\xC2\xC0", kReplacement, 1, fault::invalid},
      {"\xE3\x81\x41", kReplacement, 1, fault::invalid},
      {"\xF0\x90\x80\xC0", kReplacement, 1, fault::invalid},
      // Cut short by the end: a valid start, or already wrong before the end.
      {"\xC2", kReplacement, 1, fault::truncated},
      {"\xE3\x81", kReplacement, 1, fault::truncated},
      {"\xF0\x90\x80", kReplacement, 1, fault::truncated},
      {"\xF4", kReplacement, 1, fault::truncated},
      {"\xE0\x80", kReplacement, 1, fault::invalid},
      {"\xF4\x90", kReplacement, 1, fault::invalid},
  };
  for (const auto& c : cases) {
    // Reads only the first sequence, so bytes after it must not affect the result; a fault has
    // length 1 however many bytes the row holds.
    const sequence got = decode(c.bytes, 0);
    EXPECT_TRUE(got.Value == c.value && got.Length == c.length && got.Fault == c.f)
        << hex(c.bytes) << "gave U+" << std::hex << static_cast<unsigned>(got.Value) << " in "
        << int(got.Length) << " " << name(got.Fault) << ", want U+"
        << static_cast<unsigned>(c.value) << " in " << c.length << " " << name(c.f);
  }
}

// The values sit on both sides of each change in length, such as 0x7F with one byte and 0x80 with
// two. Surrogates and 0x110000 must come out as EF BF BD, the bytes of U+FFFD.
TEST(Utf8, EncodesEachLengthAndReplacesWhatIsNoCharacter) {
  struct {
    char32_t c;
    std::string_view bytes;
  } cases[] = {
      {0x0, std::string_view("\x00", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string got;
    append(got, c.c);
    EXPECT_EQ(hex(got), hex(c.bytes)) << "U+" << std::hex << static_cast<unsigned>(c.c);
    // What was written decodes to what was meant: the value, or U+FFFD in its place.
    const bool scalar = c.c <= 0x10FFFF && (c.c < 0xD800 || c.c > 0xDFFF);
    const sequence back = decode(got, 0);
    // U+FFFD is itself a valid character, so a replaced value also reads back with no fault.
    // Comparing the length with got.size() shows that append wrote exactly one sequence.
    EXPECT_TRUE(back.Fault == fault::none && back.Value == (scalar ? c.c : kReplacement) &&
                back.Length == got.size())
        << "U+" << std::hex << static_cast<unsigned>(c.c) << " came back as U+"
        << static_cast<unsigned>(back.Value);
  }
}

// Each row is run in both directions. The embedded NUL shows that lengths, not terminators, decide
// where a text ends.
TEST(Utf8, WideAndNarrowCrossTheUtf16Boundary) {
  struct {
    std::string_view utf8;
    std::wstring_view utf16;
  } cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", L"\x30C6\x30B9\x30C8"},  // テスト
      {"\xF0\x9F\x8E\xB2", L"\xD83C\xDFB2"},  // U+1F3B2 as a surrogate pair
      {std::string_view("a\0b", 3), std::wstring_view(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wide(c.utf8), c.utf16) << hex(c.utf8);
    EXPECT_EQ(hex(narrow(c.utf16)), hex(c.utf8));
  }
  // What is malformed on either side becomes U+FFFD, one for each byte or unit at fault.
  EXPECT_EQ(wide("a\xC0\xA0z"), L"a\xFFFD\xFFFDz");
  // E3 is cut short and takes one byte, then 81 is read alone and leads nothing, which makes two
  // replacements.
  EXPECT_EQ(wide("a\xE3\x81"), L"a\xFFFD\xFFFD");
  // The z after the lone high surrogate must survive: narrow skips the next unit only when it
  // completes a pair.
  EXPECT_EQ(hex(narrow(L"a\xD83Cz")), hex("a\xEF\xBF\xBDz"));
  // A pair in the wrong order is two lone surrogates, the second of them at the very end, where
  // there is no next unit to look at.
  EXPECT_EQ(hex(narrow(L"\xDFB2\xD83C")), hex("\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST(Utf8, PathsKeepTheirUtf8Text) {
  const std::string text =
      "\xE3\x82\xBB\xE3\x83\x83\xE3\x82\xB7\xE3\x83\xA7\xE3\x83\xB3/state.json";
  // The folder name is not ASCII, so a conversion through a narrow code page could damage it; the
  // parts and the whole must come back byte for byte.
  const std::filesystem::path path = pathOf(text);
  EXPECT_EQ(textOf(path.filename()), "state.json");
  EXPECT_EQ(textOf(path.parent_path()),
            "\xE3\x82\xBB\xE3\x83\x83\xE3\x82\xB7\xE3\x83\xA7\xE3\x83\xB3");
  EXPECT_EQ(textOf(pathOf(text)), text);
}

}  // namespace
}  // namespace glimro::utf8
