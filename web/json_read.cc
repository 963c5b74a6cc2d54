/*
 * Takes JSON text apart one level at a time, with values kept as views into the original text.
 * readFirst and readWhole have the syntax checked by parseFirst; kindOf, members, elements and
 * decodeString look only at the characters they need and rely on a value that has passed that
 * check. decodeRecord builds on them to fill declared members from an object. The views are good
 * only as long as the text they point into.
 */
#include "web/json_read.h"

#include <charconv>

#include "platform/ascii.h"
#include "web/json_value.h"

namespace glimro::web::json {
namespace {

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && isSpace(t[i])) ++i;
  return i;
}

// t[i] opens a string; the index just past its closing quote.
std::size_t endOfString(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      // Skips the escaped character, so in "a\"b" the middle quote does not end the string.
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  // Reached when no closing quote is found; the size keeps the callers' substr within the text.
  return t.size();
}

// t[i] starts a valid value; the index just past it.
std::size_t endOfValue(std::string_view t, std::size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return endOfString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    // Both kinds of bracket share one count, which is enough for valid text. In [{"a":1}] the
    // depth goes 1, 2, 1, 0, and the result is the index after the last bracket.
    std::size_t depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        // Strings are jumped over whole, as a bracket inside one must not count.
        i = endOfString(t, i);
        continue;
      }
      ++i;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i;
      }
    }
    return i;
  }
  while (i < t.size() && !isSpace(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
  return i;
}

// Four hex digits at s[i]; -1 when they are not there.
long hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    int h = ascii::hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// U+3042 takes the third branch and gives E3 81 82. Surrogates are not refused here, so the caller
// has to replace them first.
void appendUTF8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the UTF-8 sequence at s[i]: its code point and length, or (U+FFFD, 1) when the
// byte there does not start a well-formed sequence.
std::pair<char32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  if (b < 0x80) return {b, 1};
  std::size_t n = 0;
  // The range allowed for the second byte. E0 and F0 raise its low end to keep out overlong forms,
  // and F4 lowers its high end to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  // The length is tested first, so the second byte is read only when it exists.
  if (i + n > s.size() || at(i + 1) < lo || at(i + 1) > hi) return {kReplacement, 1};
  // Keeps the payload bits of the first byte: for n = 3 the mask is 0xFF >> 4 = 0x0F, so E3 gives
  // 3.
  char32_t r = b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    if (k > 1 && (at(i + k) & 0xC0) != 0x80) return {kReplacement, 1};
    r = (r << 6) | (at(i + k) & 0x3F);
  }
  return {r, n};
}

// Appends the UTF-8 sequence at s[i], or U+FFFD when the byte there starts no well-formed
// sequence; the index just past what was read.
std::size_t appendRune(std::string& out, std::string_view s, std::size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) {
    out.push_back(s[i]);
    return i + 1;
  }
  auto [r, n] = decodeRune(s, i);
  // A genuine U+FFFD in the text is three bytes long, so the length of 1 marks a failure.
  if (r == kReplacement && n == 1) {
    appendUTF8(out, kReplacement);
  } else {
    out.append(s.substr(i, n));
  }
  return i + n;
}

}  // namespace

std::string validUTF8(std::string_view text) {
  std::string out;
  // Only a first guess: each bad byte grows into the three bytes of U+FFFD.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i = appendRune(out, text, i);
  return out;
}

result<firstValue> readFirst(std::string_view text) {
  // One reader serves both forms: the tree it builds is dropped here.
  auto first = parseFirst(text);
  if (!first) return std::unexpected(first.error());
  std::size_t start = skipSpace(text, 0);
  // White space counted in Used is given back to Rest by the loop below, so Value ends at its last
  // real character.
  std::size_t end = first->Used;
  while (end > start && isSpace(text[end - 1])) --end;
  return firstValue{text.substr(start, end - start), text.substr(end)};
}

bool cleanEnd(std::string_view rest) { return skipSpace(rest, 0) == rest.size(); }

result<std::string_view> readWhole(std::string_view text) {
  auto first = readFirst(text);
  if (!first) return std::unexpected(first.error());
  if (!cleanEnd(first->Rest)) return fail("invalid character after top-level value");
  return first->Value;
}

// Goes by the first character alone, so the value must be valid and without leading space. An
// empty value counts as a number.
kind kindOf(std::string_view value) {
  switch (value.empty() ? '\0' : value.front()) {
    case 'n':
      return kind::null;
    case 't':
    case 'f':
      return kind::boolean;
    case '"':
      return kind::string;
    case '[':
      return kind::array;
    case '{':
      return kind::object;
    default:
      return kind::number;
  }
}

std::string decodeString(std::string_view value) {
  std::string out;
  // Too short to hold both quotes, which are cut off below without being looked at.
  if (value.size() < 2) return out;
  std::string_view s = value.substr(1, value.size() - 2);
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c != '\\') {
      i = appendRune(out, s, i);
      continue;
    }
    if (i + 1 >= s.size()) break;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        long u = hex4(s, i);
        // Without four hex digits the text decoded so far is returned, with no sign of an error.
        if (u < 0) return out;
        i += 4;
        char32_t r = static_cast<char32_t>(u);
        if (r >= 0xD800 && r < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
          long low = hex4(s, i + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            i += 6;
          }
        }
        // A surrogate half without its partner has no UTF-8 form. An escape after it that did not
        // fit was not consumed and is decoded in the next round.
        if (r >= 0xD800 && r < 0xE000) r = kReplacement;
        appendUTF8(out, r);
        break;
      }
      default:
        out.push_back(e);
        break;  // " \ /
    }
  }
  return out;
}

std::optional<std::int64_t> decodeInt64(std::string_view value) {
  if (kindOf(value) != kind::number) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The whole value must be used up, so 1.0 and 1e3 give nullopt, as does a number outside 64
  // bits.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

result<std::vector<member>> members(std::string_view value) {
  std::vector<member> out;
  kind k = kindOf(value);
  // null reads as an object without members, so callers cannot tell it from {}; elements, in
  // contrast, refuses null.
  if (k == kind::null) return out;
  if (k != kind::object) return fail("JSON value is not an object");
  std::size_t i = skipSpace(value, 1);
  // Duplicate names are all kept, in the order of the text. The loop ends at the closing brace,
  // where no quote opens another name.
  while (i < value.size() && value[i] == '"') {
    std::size_t nameEnd = endOfString(value, i);
    std::string name = decodeString(value.substr(i, nameEnd - i));
    i = skipSpace(value, nameEnd);
    i = skipSpace(value, i + 1);  // past ':'
    std::size_t valueEnd = endOfValue(value, i);
    out.push_back({std::move(name), value.substr(i, valueEnd - i)});
    i = skipSpace(value, valueEnd);
    if (i < value.size() && value[i] == ',') i = skipSpace(value, i + 1);
  }
  return out;
}

std::optional<std::string_view> lastExact(std::span<const member> list, std::string_view name) {
  // Searched from the back, so the last of several equal names wins.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->Name == name) return it->Value;
  return std::nullopt;
}

result<std::vector<std::string_view>> elements(std::string_view value) {
  std::vector<std::string_view> out;
  if (kindOf(value) != kind::array) return fail("JSON value is not an array");
  std::size_t i = skipSpace(value, 1);
  while (i < value.size() && value[i] != ']') {
    std::size_t end = endOfValue(value, i);
    out.push_back(value.substr(i, end - i));
    i = skipSpace(value, end);
    if (i < value.size() && value[i] == ',') i = skipSpace(value, i + 1);
  }
  return out;
}

bool equalFold(std::string_view name, std::string_view declared) {
  auto lower = [](char32_t c) -> char32_t {
    return c >= U'A' && c <= U'Z' ? static_cast<char32_t>(c + 32) : c;
  };
  std::size_t i = 0;
  // declared is walked byte by byte and so has to be ASCII, while a character of name may take
  // several bytes.
  for (char d : declared) {
    if (i >= name.size()) return false;
    auto [r, n] = decodeRune(name, i);
    i += n;
    if (r == 0x017F) r = 's';  // LATIN SMALL LETTER LONG S
    if (r == 0x212A) r = 'k';  // KELVIN SIGN
    if (lower(r) != lower(static_cast<unsigned char>(d))) return false;
  }
  // Characters left over in name mean that it is longer than declared, which is no match.
  return i == name.size();
}

status decodeRecord(std::string_view value, std::span<const recordMember> declared,
                    undeclared mode) {
  auto list = members(value);
  if (!list) return std::unexpected(list.error());
  // A later duplicate overwrites an earlier one, and a failure partway leaves the targets already
  // written as they are.
  for (const member& m : *list) {
    const recordMember* target = declaredMember(m.Name, declared);
    if (target == nullptr) {
      if (mode == undeclared::refuse) return fail("unknown member " + m.Name);
      continue;
    }
    // Raw comes first and takes a value of any kind, undecoded. A declared member without Raw must
    // have Text, which is dereferenced below.
    if (target->Raw != nullptr) {
      *target->Raw = std::string(m.Value);
      continue;
    }
    switch (kindOf(m.Value)) {
      case kind::null:
        // The target keeps what it held, be it the caller's default or the value of an earlier
        // duplicate.
        break;
      case kind::string:
        *target->Text = decodeString(m.Value);
        break;
      default:
        return fail("member " + m.Name + " is not a string");
    }
  }
  return {};
}

}  // namespace glimro::web::json
