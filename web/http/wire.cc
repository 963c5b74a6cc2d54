/*
 * Builds the text of HTTP/1.1 answers and takes apart the first line of requests. For a whole
 * head, appendAnswerHead lets appendHead write the status line and the filtered fields, then adds
 * the framing fields and the blank line, and its result tells the caller whether to send the body.
 * appendChunk frames the pieces of a chunked body. Nothing is shared between calls: the writers
 * only append to the caller's string, while parseTarget overwrites its outputs.
 */
#include "web/http/wire.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cctype>
#include <charconv>

#include "platform/ascii.h"

namespace glimro::web {
namespace {

namespace http = boost::beast::http;

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F || c == ':') return false;
  }
  return true;
}

// Header fields that the server alone decides, whatever a handler set.
bool framingHeader(std::string_view name) {
  auto is = [&](std::string_view want) { return ascii::equalFold(name, want); };
  return is("content-length") || is("transfer-encoding") || is("connection");
}

}  // namespace

void appendNumber(std::string& out, std::size_t n) {
  // A 64-bit number has at most 20 decimal digits, so to_chars cannot run out of room and its
  // error code needs no check.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void appendHead(std::string& out, int code, const httpResponse& response,
                const headerList& common) {
  out += "HTTP/1.1 ";
  appendNumber(out, static_cast<std::size_t>(code));
  out.push_back(' ');
  std::string_view reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(code)));
  out += reason.empty() ? "Unknown" : reason;
  out += "\r\n";
  for (const auto& [name, value] : fieldsOf(response, common)) {
    // A field is dropped without notice, so the Content-Length and Connection that
    // appendAnswerHead adds later stand alone in the head.
    if (!validHeaderName(name) || framingHeader(name)) continue;
    out += name;
    out += ": ";
    // A line break in a value would start a header of its own.
    for (char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
    out += "\r\n";
  }
}

bool bodyless(int code) { return (code >= 100 && code < 200) || code == 204 || code == 304; }

bool appendAnswerHead(std::string& out, const httpResponse& response, const headerList& common,
                      answerFraming framing) {
  const bool noBody = bodyless(response.Status);
  appendHead(out, response.Status, response, common);
  // HEAD does not matter here: its head still states the size of the body that is held back.
  if (!noBody) {
    out += "Content-Length: ";
    appendNumber(out, response.Body.size());
    out += "\r\n";
  }
  // HTTP/1.1 connections persist unless told otherwise and HTTP/1.0 ones close, so only a
  // departure from the peer's default is written.
  if (!framing.KeepAlive) {
    out += "Connection: close\r\n";
  } else if (framing.Http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return !noBody && !framing.HeadOnly;
}

void appendChunk(std::string& out, std::string_view data, bool http10) {
  if (data.empty()) return;
  if (!http10) {
    // The size line is hexadecimal without a prefix, 255 bytes giving "ff"; 64 bits need at most
    // 16 digits.
    char size[20];
    auto end = std::to_chars(size, size + sizeof size, data.size(), 16).ptr;
    out.append(size, end);
    out += "\r\n";
  }
  out += data;
  if (!http10) out += "\r\n";
}

bool wellFormedRequestLine(std::string_view text) {
  const auto end = text.find('\n');
  // The test for end == 0 must come before text[end - 1], which would otherwise read ahead of the
  // text.
  if (end == std::string_view::npos || end == 0 || text[end - 1] != '\r') return false;
  const std::string_view line = text.substr(0, end - 1);
  // method SP target SP HTTP/d.d, with nothing but visible characters in method and target.
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  // "GET / HTTP/1.1" has its spaces at 3 and 5 and passes. With a single space first equals last,
  // and with two adjacent ones last is first + 1, so a missing or empty target fails.
  if (first == std::string_view::npos || first == 0 || last <= first + 1) return false;
  if (std::ranges::any_of(line, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < ' ' || u == 0x7F;
      })) {
    return false;
  }
  const std::string_view version = line.substr(last + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The size is compared first so that indexes 5 to 7 exist when they are read.
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) &&
         version[6] == '.' && digit(version[7]);
}

// The outputs are cleared before target is read, so target must not view into any of them. On
// false path is empty, but query and authority may already be filled.
bool parseTarget(std::string_view target, std::string& path, std::string& query,
                 std::string* authority) {
  path.clear();
  query.clear();
  if (authority != nullptr) authority->clear();
  if (target == "*") {
    path = "*";
    return true;
  }
  std::string_view rest = target;
  if (!rest.starts_with('/')) {
    // Absolute form: scheme "://" authority, then the path.
    std::size_t colon = rest.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : rest.substr(0, colon)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
        return false;
      }
    }
    rest.remove_prefix(colon + 3);
    std::size_t end = rest.find_first_of("/?");
    if (authority != nullptr) authority->assign(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  std::size_t mark = rest.find('?');
  // Splitting comes before decoding, so an escaped %3F stays in the path; further question marks
  // belong to the query.
  if (mark != std::string_view::npos) query.assign(rest.substr(mark + 1));
  auto decoded = ascii::percentDecode(rest.substr(0, mark));
  if (!decoded) return false;
  path = std::move(*decoded);
  return true;
}

}  // namespace glimro::web
