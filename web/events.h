// The page connection event stream (application::pageEvents, in application.cc): what it
// sends, and the page's client id, which the stream and the API's closePage both take.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "web/application.h"

namespace glimro::web {

// Sent once when the stream opens: the browser's reconnection delay, then one message.
inline constexpr std::string_view kGreeting = "retry: 500\ndata: connected\n\n";
// A comment the browser discards; it shows a page gone away through the failed write.
inline constexpr std::string_view kKeepAlive = ": keepalive\n\n";
// How often the keep-alive is sent.
inline constexpr std::chrono::milliseconds kKeepAlivePeriod{10000};

// A client id is 32 lowercase hex digits.
inline constexpr std::size_t kClientIdLength = 32;
// The answer to a request whose client id is missing or malformed.
inline constexpr std::string_view kBadClient = "画面の接続情報が正しくありません。";

// Whether id is a client id; the whole text must be the id, not even a line feed after it.
bool validClient(std::string_view id);

}  // namespace glimro::web
