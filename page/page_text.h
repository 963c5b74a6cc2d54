// The page's texts, compiled into the program: the page (HTML with its inline style and
// script) and the desktop bridge's script element.
#pragma once

#include <string_view>

namespace glimro::page {

std::string_view pageText();

// The bridge as one script element, lines ending in LF, in which each of the three string
// literals "@PREFIX@" stands for the instance's path prefix as a JSON string.
std::string_view bridgeScript();

}  // namespace glimro::page
