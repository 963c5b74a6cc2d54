// The licence notice: the program's version and its own licence (MIT, the LICENSE file at
// the root), then the notices of the third-party libraries that it is built from
// (web/license/, for the system it is built for), compiled in at build time and served
// verbatim. Immutable; safe from any thread.
#pragma once

#include <string_view>

namespace glimro::web {

// The notice as plain UTF-8 text, lines ending in LF.
std::string_view licenseText();

}  // namespace glimro::web
