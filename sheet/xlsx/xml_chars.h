// The characters of the XML scanner: UTF-8 sequences as XML judges them (decoded by
// platform/utf8.h), the characters XML allows, names and white space. Pure functions over
// bytes; used by the scanner's own source files only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/utf8.h"

namespace glimro::sheet::xmlChars {

// White space as XML counts it.
constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Names are ASCII: letters, '_' and ':' start one; digits, '-' and '.' may follow.
constexpr bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
constexpr bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Classes of bytes for the scanner's loops, one table lookup each.
enum : std::uint8_t {
  kNameStartByte = 1,        // starts a name
  kNameByte = 2,             // may follow in a name
  kSpaceByte = 4,            // white space
  kValueByte = 8,            // plain in an attribute value: printable ASCII but '<', '&' and quotes
  kTextByte = 16,            // plain in text: printable ASCII, tab and line feed, but '<', '&', ']'
  kPlainNameByte = 32,       // may follow in a name without a prefix: a name byte but ':'
  kPlainNameStartByte = 64,  // starts a name without a prefix: a name start but ':'
};
inline constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const char b = static_cast<char>(c);
    std::uint8_t k = 0;
    if (isNameStart(b)) k |= kNameStartByte;
    if (isNameChar(b)) k |= kNameByte;
    if (isNameChar(b) && b != ':') k |= kPlainNameByte;
    if (isNameStart(b) && b != ':') k |= kPlainNameStartByte;
    if (isSpace(b)) k |= kSpaceByte;
    if (c >= 0x20 && c < 0x80 && b != '<' && b != '&' && b != '"' && b != '\'') k |= kValueByte;
    if (((c >= 0x20 && c < 0x80) || b == '\t' || b == '\n') && b != '<' && b != '&' && b != ']')
      k |= kTextByte;
    t[static_cast<std::size_t>(c)] = k;
  }
  return t;
}();
inline bool is(std::uint8_t kind, char c) {
  return kByteClass[static_cast<std::uint8_t>(c)] & kind;
}

// What is wrong at a byte where a name or markup was expected.
inline std::string_view nameFault(const char* at, std::string_view otherwise) {
  return static_cast<std::uint8_t>(*at) >= 0x80 ? "name with a character outside ASCII" : otherwise;
}

// The end of the name that starts at `from` (a name start character) within [from, end).
inline const char* nameEnd(const char* from, const char* end) {
  const char* c = from + 1;
  while (c < end && is(kNameByte, *c)) ++c;
  return c;
}

inline const char* skipSpace(const char* c, const char* end) {
  while (c < end && is(kSpaceByte, *c)) ++c;
  return c;
}

// Whether XML allows the character: tab, line feed, carriage return, U+0020…U+D7FF,
// U+E000…U+FFFD and U+10000…U+10FFFF.
constexpr bool isAllowed(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Bytes a value's check passes over: printable ASCII but '<' and '&'. Unlike kValueByte,
// quotes are plain here: the check runs over a value whose closing quote is known.
inline constexpr std::array<std::uint8_t, 256> kPlainValue = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = 1;
  t['<'] = t['&'] = 0;
  return t;
}();

// The result of reading one UTF-8 sequence.
enum class sequence : std::uint8_t { complete, truncated, invalid, notAllowed };

// Reads the multi-byte sequence at p (whose first byte is 0x80 or above) within [p, end):
// complete with its length in `length`, truncated when the bytes so far are a valid start
// that ends at `end`, invalid for malformed, overlong or surrogate sequences, notAllowed for
// U+FFFE and U+FFFF (the only characters of two bytes or more that XML refuses).
inline sequence readSequence(const char* p, const char* end, int& length) {
  const utf8::sequence s = utf8::decode(p, end);
  switch (s.Fault) {
    case utf8::fault::none:
      break;
    case utf8::fault::truncated:
      return sequence::truncated;
    case utf8::fault::invalid:
      return sequence::invalid;
  }
  length = s.Length;
  // Told by its bytes (EF BF BE, EF BF BF) rather than by s.Value: then the value is never
  // put together, which the scanner's loops would pay for on every character.
  const auto byte = [&](int i) { return static_cast<std::uint8_t>(p[i]); };
  return byte(0) == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE ? sequence::notAllowed
                                                               : sequence::complete;
}

}  // namespace glimro::sheet::xmlChars
