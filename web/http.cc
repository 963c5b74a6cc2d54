/*
 * Looks up headers and query values in a request, and builds the plain and JSON error answers.
 * Header names go through one comparison that ignores case, for reading and replacing alike. Query
 * pairs are split first and decoded afterwards, so an escaped "&" or "=" stays part of its key or
 * value.
 */
#include "web/http.h"

#include <algorithm>

#include "web/json_write.h"

namespace glimro::web {
namespace {

// Folds ASCII letters only, whatever the locale; texts of different length are unequal.
bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one query key or value: "+" is a space, "%XX" a byte; a stray "%" makes
// the whole pair unreadable.
std::optional<std::string> formDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Two characters must follow the "%": for "%4", i + 2 is 2 and equals the size, so it is
      // refused before reading past the end.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2B" gives 2 * 16 + 11 = 43, the plus sign.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// The first match wins. The view points into Headers and lasts only while that entry is unchanged;
// a header present but empty gives an empty view, not nullopt.
std::optional<std::string_view> httpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (equalFold(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string> httpRequest::queryValue(std::string_view name) const {
  std::string_view rest = Query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // Without the npos test, amp + 1 would wrap to 0 and the loop would read the last pair
    // forever.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Pairs with a semicolon are refused as a whole, as old servers split on it.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" divides, so "client=a=b" has the value "a=b".
    std::size_t eq = pair.find('=');
    auto key = formDecode(pair.substr(0, eq));
    auto value =
        formDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    if (*key == name) return value;
  }
  return std::nullopt;
}

void httpResponse::set(std::string_view name, std::string value) {
  auto same = [&](const auto& h) { return equalFold(h.first, name); };
  auto it = std::ranges::find_if(Headers, same);
  if (it == Headers.end()) {
    Headers.emplace_back(std::string(name), std::move(value));
    return;
  }
  it->second = std::move(value);
  // Starts after the entry just written, so exactly one header of this name remains.
  Headers.erase(std::remove_if(std::next(it), Headers.end(), same), Headers.end());
}

std::optional<std::string_view> httpResponse::get(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (equalFold(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// Drops an earlier Content-Length, which would describe another body; other headers stay.
void plainError(httpResponse& response, int status, std::string_view message) {
  std::erase_if(response.Headers,
                [](const auto& h) { return equalFold(h.first, "Content-Length"); });
  response.set("Content-Type", "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.Status = status;
  response.Body.assign(message);
  response.Body.push_back('\n');
}

// Takes finished JSON and does not check it.
void writeJSON(httpResponse& response, int status, std::string json) {
  response.set("Content-Type", "application/json; charset=utf-8");
  response.Status = status;
  response.Body = std::move(json);
  response.Body.push_back('\n');
}

// The message may hold any characters, as appendQuoted adds the quotes and escapes what needs it.
void writeError(httpResponse& response, int status, std::string_view message) {
  std::string json = "{\"error\":";
  appendQuoted(json, message);
  json.push_back('}');
  writeJSON(response, status, std::move(json));
}

}  // namespace glimro::web
