// The page connection event stream (application::pageEvents) and the page's client id, which
// the stream and the API's closePage both take.
#pragma once

#include <cstddef>
#include <string_view>

#include "web/application.h"

namespace glimro::web {

// A client id is 32 lowercase hex digits.
inline constexpr std::size_t kClientIdLength = 32;
// The answer to a request whose client id is missing or malformed.
inline constexpr std::string_view kBadClient = "画面の接続情報が正しくありません。";

// Whether id is a client id; the whole text must be the id, not even a line feed after it.
bool validClient(std::string_view id);

}  // namespace glimro::web
