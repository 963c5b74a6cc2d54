#include "web/json/json_write.h"

#include <gtest/gtest.h>

#include <string>

namespace glimro::web {
namespace {

// What a string literal becomes: markup and line separators escaped, and every text UTF-8
// whatever its source (a file name in the system's own code page, a broken sheet): each byte
// that starts no well-formed sequence is written as U+FFFD.
TEST(Quoted, EscapesAndWritesOnlyUTF8) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct testCase {
    const char* name;
    std::string text;
    std::string want;
  };
  const testCase cases[] = {
      {"japanese as it stands", "テイマー", "\"テイマー\""},
      {"markup", "<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"quote, backslash, controls", "\"\\\n\t\x01", R"("\"\\\n\t\u0001")"},
      {"line separators", "a\u2028b\u2029", R"("a\u2028b\u2029")"},
      {"four bytes", "\xF0\x9F\x8E\xB2", "\"\xF0\x9F\x8E\xB2\""},
      {"latin-1 file name",
       "C:\\b\xFC"
       "cher.xlsx",
       "\"C:\\\\b" + r + "cher.xlsx\""},
      {"lone continuation", "a\x80z", "\"a" + r + "z\""},
      {"no lead byte", "\xFF\xFE", "\"" + r + r + "\""},
      {"cut short at the end", "a\xE3\x81", "\"a" + r + r + "\""},
      {"cut short by ascii", "\xE3\x81z", "\"" + r + r + "z\""},
      {"overlong", "\xC0\xAF", "\"" + r + r + "\""},
      {"surrogate", "\xED\xA0\x80", "\"" + r + r + r + "\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"" + r + r + r + r + "\""},
      {"cut line separator", "\xE2\x80", "\"" + r + r + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web::quoted(c.text), c.want) << c.name;
  }
}

// Keys go through the same rule as values.
TEST(JSONWriter, KeysAndValuesAlike) {
  jsonWriter out;
  out.beginObject().key("k\xFF").string("v\xFF").key("n").number(-3).endObject();
  EXPECT_EQ(out.text(), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\",\"n\":-3}");
}

}  // namespace
}  // namespace glimro::web
