/*
 * Converts whole texts between UTF-8, UTF-16 and paths, one code point at a time. The rules on
 * what is well formed stay in decode and encode: wide steps by the length decode reports, and
 * narrow joins surrogate pairs itself and leaves lone ones to encode.
 */
#include "platform/utf8.h"

namespace glimro::utf8 {

void append(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode(c, bytes));
}

std::wstring wide(std::string_view text) {
  std::wstring out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const sequence s = decode(text, i);
    i += s.Length;
    if (s.Value < 0x10000) {
      out.push_back(static_cast<wchar_t>(s.Value));
    } else {
      // U+1F3B2 leaves 0xF3B2: the upper ten bits, 0x3C, give D83C and the lower ten, 0x3B2, give
      // DFB2.
      const char32_t v = s.Value - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where wchar_t is wider than 16 bits, a unit past 0xFFFF is no UTF-16 and U+FFFD too.
    const auto unit = static_cast<char32_t>(text[i]);
    char32_t c = unit > 0xFFFF ? kReplacement : unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const auto next = static_cast<char32_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    append(out, c);  // a surrogate left alone is written as U+FFFD
  }
  return out;
}

std::filesystem::path pathOf(std::string_view text) {
  // The char8_t type is what tells path that the bytes are UTF-8.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string textOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace glimro::utf8
