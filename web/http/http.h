// The HTTP exchange as the request gate sees it, independent of the server library: a
// parsed request, the one answer it gets, and the handler that the server runs for it. Plain
// values; a request belongs to the thread that handles it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"

namespace glimro::web {

// Bodies are read up to this many bytes; the API refuses anything longer.
inline constexpr std::size_t kMaxBody = 4096;

// The answer to a request whose handling failed in a way nobody foresaw (500).
inline constexpr std::string_view kInternalError = "内部エラーが発生しました。";
// The plain-text answer outside the prefix and to a POST of no API method (404).
inline constexpr std::string_view kNotFound = "404 page not found";
// The answer while the instance is stopping (503).
inline constexpr std::string_view kStopping = "アプリを終了しています。";

struct httpRequest {
  std::string Method;
  std::string Target;  // the request target as received
  std::string Path;    // the decoded path of the target, without the query
  std::string Query;   // the raw query after "?", empty when none
  std::vector<std::pair<std::string, std::string>> Headers;  // in the order received
  // Empty while the request is admitted; then at most kMaxBody + 1 bytes.
  std::string Body;
  bool BodyTooLarge = false;  // the body held (or declared) more than kMaxBody bytes
  // Ends when the peer goes away or the program stops.
  context Context;

  // The first value of a header (name compared without regard to case), if present.
  std::optional<std::string_view> header(std::string_view name) const;
  // The first value of a query parameter (form-decoded), if present.
  std::optional<std::string> queryValue(std::string_view name) const;
};

struct httpResponse {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  // Sets a header, replacing any earlier value of the same name.
  void set(std::string_view name, std::string value);
  // The value of a header, or nullopt.
  std::optional<std::string_view> get(std::string_view name) const;
};

// A response that stays open: First is written at once, then Tick every Period, until the
// request's context ends or a write fails. No write time limit applies to it. OnEnd runs
// exactly once when it ends, whatever the reason; it must not throw (it may run while the
// connection is destroyed).
struct eventStream {
  std::string First;
  std::string Tick;
  std::chrono::milliseconds Period{10000};
  std::function<void()> OnEnd;
};

// The one answer to a request: Response as it stands; or, when Work is set, what Work returns,
// made on a thread of the server's pool (it may block on a download); or, when Stream is set,
// a stream that stays open, whose status and headers Response carries.
struct reply {
  httpResponse Response;
  std::function<httpResponse()> Work;
  std::optional<eventStream> Stream;
  // Runs once the answer has been written to the connection (the quit call's stop action).
  std::function<void()> AfterSent;
};

using headerList = std::vector<std::pair<std::string, std::string>>;

// What serves the requests of a server. For each request, in this order: Admit judges it on
// its head; a refusal is the answer, and the body is never read. Otherwise the body is read
// under kMaxBody (never for GET and HEAD, whose body means nothing: a connection that carried
// one ends after the answer), and Handle makes the answer, once.
struct httpHandler {
  std::function<std::optional<httpResponse>(const httpRequest&)> Admit;
  std::function<reply(httpRequest&)> Handle;
  // The header fields that every answer carries, the server's own included (a malformed
  // request, 100 Continue, a full queue, a failed handler); a field that the answer sets
  // itself replaces them.
  headerList Headers;
};

// The header fields of response as the server writes them: the fields of common that
// response does not set, then response's own.
headerList fieldsOf(const httpResponse& response, const headerList& common);

// The plain-text error reply: text/plain, nosniff, the message and one line feed.
void plainError(httpResponse& response, int code, std::string_view message);

// The plain-text error reply as a value: the refusals of the gate and of the server.
httpResponse refusal(int code, std::string_view message);
// The server's own refusal with this code: "400 Bad Request" and the like.
httpResponse refusal(int code);

// Sets the JSON content type and status and writes json followed by one line feed.
void writeJSON(httpResponse& response, int code, std::string json);

// The error envelope {"error": message} through writeJSON.
void writeError(httpResponse& response, int code, std::string_view message);

}  // namespace glimro::web
