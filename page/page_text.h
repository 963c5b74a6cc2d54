// The page as one text (HTML with its inline style and script), compiled into the program.
#pragma once

#include <string_view>

namespace glimro::page {

std::string_view pageText();

}  // namespace glimro::page
