// The licence notice of the third-party libraries that the program is built from, compiled
// into the program and served verbatim. Immutable; safe from any thread.
#pragma once

#include <string_view>

namespace glimro::web {

// The notice as plain UTF-8 text.
std::string_view licenseText();

// Supplied by the file of the system that the program is built for: the lines that the
// list of libraries gains, and the notices of those libraries.
std::string_view systemLibraries();
std::string_view systemNotices();

}  // namespace glimro::web
