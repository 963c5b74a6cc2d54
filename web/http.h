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

struct httpRequest {
  std::string Method;
  std::string Target;  // the request target as received
  std::string Path;    // the decoded path of the target, without the query
  std::string Query;   // the raw query after "?", empty when none
  std::vector<std::pair<std::string, std::string>> Headers;  // in the order received
  std::string Body;                                          // at most kMaxBody + 1 bytes
  bool BodyTooLarge = false;  // the body held more than kMaxBody bytes
  // The request has a body that the server has not read yet: the handler sees the header
  // alone, and asks for the body with reply::WithBody when it needs it.
  bool BodyUnread = false;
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
// exactly once when it ends, whatever the reason.
struct eventStream {
  std::string First;
  std::string Tick;
  std::chrono::milliseconds Period{10000};
  std::function<void()> OnEnd;
};

// What the gate answers with.
struct reply {
  httpResponse Response;
  // When set, the server reads the request's body (at most kMaxBody + 1 bytes; BodyTooLarge
  // tells of more) and calls WithBody with the request to get the reply that is sent. A
  // request whose body is unread and that is answered without WithBody has none of its
  // body read, and its connection ends after the answer.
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
