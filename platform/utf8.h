// UTF-8 text: the one strict decoder and encoder, and the conversions to the system's wide
// (UTF-16) text and to file-system paths. Malformed input is never an error here: the decoder
// reports what is wrong and gives U+FFFD, the conversions put U+FFFD in its place. Pure
// functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace glimro::utf8 {

// What stands in for a malformed sequence or a value that is no character.
inline constexpr char32_t kReplacement = 0xFFFD;

// What is wrong with a sequence.
enum class fault : std::uint8_t {
  none,
  truncated,  // a valid start that the end of the input cuts short: more bytes might complete it
  invalid,    // no lead byte, a bad continuation, an overlong form, a surrogate, past U+10FFFF
};

// One sequence read: its code point (kReplacement unless Fault is none) and the bytes it
// takes (1 for a fault: the next sequence is looked for at the next byte).
struct sequence {
  char32_t Value;
  std::uint8_t Length;
  fault Fault;
};

// Reads the sequence at p within [p, end) (p < end). Strict: only the shortest form of a
// scalar value (U+0000…U+D7FF, U+E000…U+10FFFF) is complete.
constexpr sequence decode(const char* p, const char* end) {
  const auto lead = static_cast<std::uint8_t>(*p);
  if (lead < 0x80) return {lead, 1, fault::none};
  constexpr sequence kInvalid{kReplacement, 1, fault::invalid};
  // The bounds of the second byte shut out the overlong forms, the surrogates (ED A0…BF) and
  // what lies past U+10FFFF (F4 90…BF); the other continuation bytes are 80…BF.
  std::uint8_t low = 0x80, high = 0xBF;
  std::ptrdiff_t length = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kInvalid;
  }
  for (std::ptrdiff_t i = 1; i < length; ++i) {
    if (end - p <= i) return {kReplacement, 1, fault::truncated};
    const auto b = static_cast<std::uint8_t>(p[i]);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return kInvalid;
    value = value << 6 | (b & 0x3Fu);
  }
  return {value, static_cast<std::uint8_t>(length), fault::none};
}

// The sequence at text[at] (at < text.size()).
constexpr sequence decode(std::string_view text, std::size_t at) {
  return decode(text.data() + at, text.data() + text.size());
}

// Writes the UTF-8 bytes of c to out (room for 4); gives their count. A surrogate or a value
// past U+10FFFF is written as kReplacement.
constexpr std::size_t encode(char32_t c, char* out) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Appends the UTF-8 bytes of c to out, as encode writes them.
void append(std::string& out, char32_t c);

// The text in UTF-16 code units, as the system's wide interfaces take it (wchar_t is 16 bits
// on Windows); each malformed sequence becomes U+FFFD.
std::wstring wide(std::string_view text);
// UTF-16 text in UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// The path that UTF-8 text names, whatever the system's narrow code page is.
std::filesystem::path pathOf(std::string_view text);
// A path as UTF-8 text.
std::string textOf(const std::filesystem::path& path);

}  // namespace glimro::utf8
