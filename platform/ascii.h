// ASCII text helpers shared by the protocol code: letter case, blanks around a field value,
// hex digits, percent-decoding.
// Only the 26 ASCII letters change case here; every other byte compares as itself.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace glimro::ascii {

constexpr char toLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a and b are equal, ignoring ASCII letter case.
constexpr bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return toLower(x) == toLower(y);
         });
}

// Whether text begins with prefix, ignoring ASCII letter case.
constexpr bool startsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalFold(text.substr(0, prefix.size()), prefix);
}

// A header field's value without the spaces and tabs around it.
constexpr std::string_view trimBlanks(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// The value of one hex digit (either case); -1 for any other byte.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every "%XX" by its byte (and, when plusIsSpace, every "+" by a space, as in form
// data). A "%" without two hex digits after it makes the whole text unreadable: nullopt.
inline std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace glimro::ascii
