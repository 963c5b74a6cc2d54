/*
 * Looks up request headers and query parameters, and fills in plain-text and JSON answers. Header
 * names match without regard to case, and lookups scan in stored order and stop at the first
 * match. The error and JSON builders go through set, so they can overwrite a response that is
 * already partly filled. fieldsOf then merges the result with the common fields and changes
 * neither list.
 */
#include "web/http/http.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>

#include "platform/ascii.h"
#include "web/json/json_write.h"

namespace glimro::web {

std::optional<std::string_view> httpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    // The view points into Headers, so it holds only while that list is left unchanged.
    if (ascii::equalFold(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string> httpRequest::queryValue(std::string_view name) const {
  std::string_view rest = Query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // Moves past the pair before any check, so that a skipped pair cannot stall the loop.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Pairs with a semicolon are refused as a whole, as old servers split on it.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Without "=", the whole pair is the name and the value is empty: "a&b=1" gives "" for a.
    std::size_t eq = pair.find('=');
    // Form data: "+" is a space; a stray "%" makes the whole pair unreadable.
    auto key = ascii::percentDecode(pair.substr(0, eq), true);
    auto value = ascii::percentDecode(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    // Names are compared after decoding and with regard to case. Unreadable pairs never get here,
    // so "a=%&a=1" gives "1".
    if (*key == name) return value;
  }
  return std::nullopt;
}

void httpResponse::set(std::string_view name, std::string value) {
  auto same = [&](const auto& h) { return ascii::equalFold(h.first, name); };
  auto it = std::ranges::find_if(Headers, same);
  if (it == Headers.end()) {
    Headers.emplace_back(std::string(name), std::move(value));
    return;
  }
  it->second = std::move(value);
  // The first match keeps its place with the new value; later fields of the same name go.
  Headers.erase(std::remove_if(std::next(it), Headers.end(), same), Headers.end());
}

std::optional<std::string_view> httpResponse::get(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (ascii::equalFold(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

headerList fieldsOf(const httpResponse& response, const headerList& common) {
  headerList fields;
  fields.reserve(common.size() + response.Headers.size());
  for (const auto& field : common) {
    // With common A, B and a response that sets b, the result is A, b. Repeated names within the
    // response all stay.
    if (!response.get(field.first)) fields.push_back(field);
  }
  fields.insert(fields.end(), response.Headers.begin(), response.Headers.end());
  return fields;
}

void plainError(httpResponse& response, int code, std::string_view message) {
  // The body is about to be replaced, so a length set for the old one would be wrong. Other
  // headers stay.
  std::erase_if(response.Headers,
                [](const auto& h) { return ascii::equalFold(h.first, "Content-Length"); });
  response.set("Content-Type", "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.Status = code;
  response.Body.assign(message);
  response.Body.push_back('\n');
}

httpResponse refusal(int code, std::string_view message) {
  httpResponse refused;
  plainError(refused, code, message);
  return refused;
}

httpResponse refusal(int code) {
  namespace http = boost::beast::http;
  // 404 gives "404 Not Found"; a code unknown to Beast gets its placeholder reason.
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(code)));
  return refusal(code, std::to_string(code) + " " + std::string(reason));
}

void writeJSON(httpResponse& response, int code, std::string json) {
  response.set("Content-Type", "application/json; charset=utf-8");
  response.Status = code;
  response.Body = std::move(json);
  response.Body.push_back('\n');
}

void writeError(httpResponse& response, int code, std::string_view message) {
  jsonWriter json;
  json.beginObject().key("error").string(message).endObject();
  writeJSON(response, code, json.take());
}

}  // namespace glimro::web
