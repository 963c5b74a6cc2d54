#include "sheet/text.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/utf8.h"

namespace glimro::sheet {
namespace {

// The start of the code point that ends at text[end − 1].
std::size_t previousStart(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  for (int k = 0; k < 3 && i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; ++k) --i;
  return i;
}

// The value of plain ASCII digits (up to 18 of them, so that no overflow is possible).
std::optional<std::int64_t> plainDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view text) {
  // Most texts begin and end with a printable ASCII character: nothing to trim.
  auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
  if (text.empty() || (printable(text.front()) && printable(text.back()))) return text;
  std::size_t begin = 0;
  // A malformed sequence decodes to U+FFFD, no white space: an overlong C0 A0 is no space.
  while (begin < text.size()) {
    const utf8::sequence c = utf8::decode(text, begin);
    if (!isWhiteSpace(c.Value)) break;
    begin += c.Length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previousStart(text, end);
    const utf8::sequence c = utf8::decode(text, start);
    if (start + c.Length != end || !isWhiteSpace(c.Value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::int64_t> positiveInteger(std::string_view text) {
  // Plain digits, as nearly every number cell holds, need no conversion.
  if (std::optional<std::int64_t> n = plainDigits(text)) {
    if (*n < 1 || *n > kMaxNumber) return std::nullopt;
    return n;
  }
  std::string ascii;
  ascii.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+FF10…U+FF19 (full-width digits) are EF BC 90…99 in UTF-8.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xEF &&
        static_cast<unsigned char>(text[i + 1]) == 0xBC &&
        static_cast<unsigned char>(text[i + 2]) >= 0x90 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x99) {
      ascii.push_back(static_cast<char>('0' + (static_cast<unsigned char>(text[i + 2]) - 0x90)));
      i += 2;
    } else {
      ascii.push_back(text[i]);
    }
  }
  std::string_view digits = trimSpace(ascii);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (n < 1 || n > kMaxNumber) return std::nullopt;
  return n;
}

std::string normaliseWholeNumber(std::string_view text) {
  // Up to 15 digits without a leading zero already are the plain digits of their value.
  if (text.size() <= 15 && !text.empty() && text[0] != '0' && plainDigits(text))
    return std::string(text);
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::string(text);
  double value = 0;
  std::from_chars_result r{};
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // Hexadecimal needs its p exponent, as in C and Go.
    std::string_view h = s.substr(2);
    if (h.find_first_of("pP") == std::string_view::npos || h[0] == '+' || h[0] == '-')
      return std::string(text);
    r = std::from_chars(h.data(), h.data() + h.size(), value, std::chars_format::hex);
    if (r.ec != std::errc() || r.ptr != h.data() + h.size()) return std::string(text);
  } else {
    if (s[0] == '+' || s[0] == '-') return std::string(text);
    r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::string(text);
    // from_chars reads "inf" and "nan"; neither is a whole number.
  }
  if (negative) value = -value;
  if (!std::isfinite(value) || value < 1 || value > static_cast<double>(kMaxNumber) ||
      std::trunc(value) != value)
    return std::string(text);
  return std::to_string(static_cast<std::int64_t>(value));
}

}  // namespace glimro::sheet
