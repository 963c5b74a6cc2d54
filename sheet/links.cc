#include "sheet/links.h"

#include <array>
#include <boost/regex.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <exception>
#include <optional>

#include "platform/ascii.h"
#include "platform/utf8.h"
#include "sheet/service.h"
#include "sheet/text.h"

namespace glimro::sheet {
namespace {

// The four patterns, compiled once on first use and shared read-only by every thread.
// [\t\n\f\r ] is exactly the white space a formula may carry around its parts; \A anchors at
// the start of the text only (^ would also match after a line break). The possessive runs
// give back nothing that could lead to another match, so they only keep long texts cheap.
constexpr auto kFormulaFlags = boost::regex::perl | boost::regex::icase;

const boost::regex& quotedAddressPattern() {
  static const boost::regex re(
      R"(\A[\t\n\f\r ]*+=?[\t\n\f\r ]*+(?:HYPERLINK|IMAGE)[\t\n\f\r ]*+\([\t\n\f\r ]*+")"
      R"lit(((?:[^"]++|"")*)")lit",
      kFormulaFlags);
  return re;
}

const boost::regex& cellReferencePattern() {
  static const boost::regex re(
      R"(\A[\t\n\f\r ]*+=?[\t\n\f\r ]*+(?:HYPERLINK|IMAGE)[\t\n\f\r ]*+\([\t\n\f\r ]*+)"
      R"((\$?[A-Z]{1,3}\$?[1-9][0-9]{0,6})[\t\n\f\r ]*+[,;)])",
      kFormulaFlags);
  return re;
}

const boost::regex& filePathPattern() {
  static const boost::regex re(R"(\A/file/d/([A-Za-z0-9_-]+))", boost::regex::perl);
  return re;
}

const boost::regex& fileIDPattern() {
  static const boost::regex re(R"(\A[A-Za-z0-9_-]+\z)", boost::regex::perl);
  return re;
}

// The first group of pattern matched at the start of text, or nothing. A text too complex
// for the matcher counts as no match rather than escaping as an exception.
std::optional<std::string> firstGroup(const boost::regex& pattern, std::string_view text) {
  try {
    boost::match_results<std::string_view::const_iterator> m;
    if (!boost::regex_search(text.begin(), text.end(), m, pattern, boost::match_continuous))
      return std::nullopt;
    return m[1].str();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool matchesFileID(std::string_view text) {
  try {
    return boost::regex_search(text.begin(), text.end(), fileIDPattern(), boost::match_continuous);
  } catch (const std::exception&) {
    return false;
  }
}

bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// No character that could break out of an attribute or a quoted string, no white space and
// no control character anywhere.
bool hasOnlyPlainCharacters(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII, as addresses nearly always are, is judged by its byte: white space and
    // control characters are all at or below 0x20, or 0x7F.
    if (auto b = static_cast<unsigned char>(s[i]); b < 0x80) {
      if (b <= 0x20 || b == 0x7F || b == '<' || b == '>' || b == '"' || b == '\\') return false;
      ++i;
      continue;
    }
    const utf8::sequence c = utf8::decode(s, i);
    if (isWhiteSpace(c.Value) || isControl(c.Value)) return false;
    i += c.Length;
  }
  return true;
}

// Replaces every pair of double quotes by one.
std::string unquote(std::string_view quoted) {
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    out.push_back(quoted[i]);
    if (quoted[i] == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') ++i;
  }
  return out;
}

// A reference such as $d$5 in the form of a References key: D5.
std::string referenceKey(std::string_view reference) {
  std::string key;
  key.reserve(reference.size());
  for (char c : reference) {
    if (c == '$') continue;
    key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return key;
}

// Parses text by the generic syntax of RFC 3986. After an authority the path must be empty
// or begin with "/": Boost.URL 1.81 takes junk after a port (host:80x/) into the path instead
// of refusing it, so that case is refused here.
std::optional<boost::urls::url_view> parseURL(std::string_view text) {
  // RFC 3986 allows ASCII only, and Boost.URL 1.81 trips over some bytes above 0x7F (a lone
  // 0x80 in a path breaks its segment count), so such text never reaches it.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  auto parsed =
      boost::urls::parse_uri_reference(boost::core::string_view(text.data(), text.size()));
  if (!parsed) return std::nullopt;
  if (parsed->has_authority() && !parsed->encoded_path().empty() &&
      parsed->encoded_path().front() != '/')
    return std::nullopt;
  return *parsed;
}

// Characters of the path and query of a plain address: unreserved, sub-delimiters, ':', '@',
// '/' and '?' (no '%', whose escapes need checking, and no '#').
constexpr auto kPlainPathChars = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("-._~!$&'()*+,;=:@/?")) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c)
    t[static_cast<std::size_t>(c)] = t[static_cast<std::size_t>(c - 32)] = true;
  return t;
}();

// Whether s is an https address of the common plain shape: "https://", a host of letters,
// digits, '.' and '-' that starts with a letter, then nothing or a path and query of
// kPlainPathChars. Every such text is an absolute URI with a non-empty host, no user information
// and no port, so the full parse would accept it; anything else is left to the full parse.
bool isPlainHTTPSAddress(std::string_view s) {
  constexpr std::string_view kStart = "https://";
  if (s.size() <= kStart.size() || s.size() > 4096) return false;
  for (std::size_t i = 0; i < kStart.size(); ++i)
    if ((s[i] | (i < 5 ? 0x20 : 0)) != kStart[i]) return false;
  std::size_t i = kStart.size();
  const std::size_t host = i;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-'))
      break;
  }
  // A host that starts with a digit might be read as an IPv4 address: left to the full parse.
  if (i == host || (s[host] >= '0' && s[host] <= '9')) return false;
  if (i < s.size() && s[i] != '/' && s[i] != '?') return false;
  for (; i < s.size(); ++i)
    if (!kPlainPathChars[static_cast<unsigned char>(s[i])]) return false;
  return true;
}

}  // namespace

bool isSafeURL(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (isPlainHTTPSAddress(s)) return true;
  if (s.empty() || !hasOnlyPlainCharacters(s)) return false;
  auto parsed = parseURL(s);
  if (!parsed) return false;
  const boost::urls::url_view& u = *parsed;
  if (!u.has_scheme() || !ascii::equalFold(u.scheme(), "https")) return false;
  // encoded_host_address is the host without its port and without IPv6 brackets.
  if (!u.has_authority() || u.encoded_host_address().empty()) return false;
  return !u.has_userinfo();
}

std::string safeURL(std::string_view text) {
  return isSafeURL(text) ? std::string(trimSpace(text)) : std::string();
}

std::string cellLink(const snapshot& snap, const cell& c) {
  if (std::string link = safeURL(c.Link); !link.empty()) return link;
  if (std::string link = safeURL(c.Text); !link.empty()) return link;
  if (auto quoted = firstGroup(quotedAddressPattern(), c.Formula)) return safeURL(unquote(*quoted));
  if (auto reference = firstGroup(cellReferencePattern(), c.Formula))
    return safeURL(snap.reference(referenceKey(*reference)));
  return {};
}

std::string imageURL(std::string_view link) {
  auto parsed = parseURL(link);
  if (!parsed) return std::string(link);
  const boost::urls::url_view& u = *parsed;
  if (!ascii::equalFold(u.host(), filesHost())) return std::string(link);

  // Boost.URL 1.81 reads past the end of an empty query that a fragment follows ("?#")
  // when it looks for a parameter; an empty query names no parameter anyway.
  const bool hasParams = !u.encoded_query().empty();
  auto params = u.params();
  std::string id;
  if (auto it = hasParams ? params.find("id") : params.end(); it != params.end()) id = (*it).value;
  // The path form names the file even when the query names another.
  if (auto fromPath = firstGroup(filePathPattern(), u.path())) id = *fromPath;
  if (!matchesFileID(id)) return std::string(link);

  std::string resourceKey;
  if (auto it = hasParams ? params.find("resourcekey") : params.end();
      it != params.end() && matchesFileID((*it).value))
    resourceKey = (*it).value;

  std::string thumbnail = "https://";
  thumbnail += filesHost();
  thumbnail += "/thumbnail?id=";
  thumbnail += id;
  if (!resourceKey.empty()) {
    thumbnail += "&resourcekey=";
    thumbnail += resourceKey;
  }
  thumbnail += "&sz=w1200";
  return thumbnail;
}

}  // namespace glimro::sheet
