// The desktop bridge: the page as served, with the bridge script inserted
// (application::bridge, in application.cc, gives the script alone).
#pragma once

#include <string_view>

#include "web/application.h"
#include "web/http/http.h"

namespace glimro::web {

// What stands for the prefix in the bridge script (page/bridge.js): a JSON string literal,
// which the prefix's own JSON literal replaces.
inline constexpr std::string_view kPrefixLiteral = "\"@PREFIX@\"";

// The page with the bridge inserted after its first "<head>".
reply pageReply(const application& app);

}  // namespace glimro::web
