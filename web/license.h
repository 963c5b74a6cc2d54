// The licence notice of the third-party libraries that the program is built from: the
// program's version, then the notices of web/license/ for the system it is built for,
// compiled in at build time and served verbatim. Immutable; safe from any thread.
#pragma once

#include <string_view>

namespace glimro::web {

// The notice as plain UTF-8 text, lines ending in LF.
std::string_view licenseText();

}  // namespace glimro::web
