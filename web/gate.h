// The request gate: the one handler of every request (application::handler) and the headers
// that every answer carries.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/application.h"

namespace glimro::web {

// The fixed text by which the program recognises itself: the health answer carries it.
inline constexpr std::string_view kAppIdentity = "glimro-character-dice-standalone-v1";

// The security headers that every answer carries; the server puts them on its own answers.
std::vector<std::pair<std::string, std::string>> securityHeaders();

}  // namespace glimro::web
