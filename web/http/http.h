// The HTTP exchange as the request gate sees it, independent of the server library: a
// parsed request, and the reply that the gate chooses. Plain values; a request belongs to
// the thread that handles it.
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
  // Empty until the handler asks for it with reply::WithBody; then at most kMaxBody + 1 bytes.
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

// What the gate answers with.
struct reply {
  httpResponse Response;
  // When set, the request was admitted on its header and its answer needs its body: the
  // server reads the body under kMaxBody (BodyTooLarge tells of more, which is never read)
  // and calls WithBody once with the request; what it returns is carried out in place of
  // this reply. A request answered without WithBody has none of its body read, and its
  // connection ends after the answer if it had one.
  std::function<reply(httpRequest&)> WithBody;
  // When set, the server runs Work on a thread of its own (it may block on a download)
  // and sends what it returns in place of Response.
  std::function<httpResponse()> Work;
  // When set, Response carries the status and headers of a stream that stays open.
  std::optional<eventStream> Stream;
  // Runs once Response has been written to the connection (the quit call's stop action).
  std::function<void()> AfterSent;
};

// The plain-text error reply: text/plain, nosniff, the message and one line feed.
void plainError(httpResponse& response, int status, std::string_view message);

// Sets the JSON content type and status and writes json followed by one line feed.
void writeJSON(httpResponse& response, int status, std::string json);

// The error envelope {"error": message} through writeJSON.
void writeError(httpResponse& response, int status, std::string_view message);

}  // namespace glimro::web
