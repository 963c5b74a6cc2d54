// The licence notice of the third-party libraries that the program is built from, compiled
// into the program and served verbatim. Immutable; safe from any thread.
#pragma once

#include <string_view>

namespace glimro::web {

// The notice as plain UTF-8 text.
std::string_view licenseText();

}  // namespace glimro::web
