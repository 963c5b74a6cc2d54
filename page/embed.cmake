# Joins index.html, its style's files and its script's files into the one page text that
# the program serves: each line "/*@NAME*/" in index.html (a .css or a .js file) is replaced
# by the file NAME of this folder without its comments (whole lines starting with // in a
# script, /* */ in a style), and "@SHEET_LINK@" by the editor address of the built-in
# workbook's main sheet.
# Lines end in CR LF. Also wraps bridge.js (without its whole-line comments) into the
# bridge's script element, lines ending in LF, with its three "@PREFIX@" literals left for
# the program to fill in.
# Writes a C++ source that defines glimro::page::pageText() and bridgeScript().
# Inputs: SOURCE_DIR, OUT, MAIN_SHEET_LINK (made from values that the root CMakeLists.txt
# checks).

file(READ ${SOURCE_DIR}/index.html html)
# The link goes in first, so that nothing in the style or the script is ever substituted.
string(REPLACE "@SHEET_LINK@" "${MAIN_SHEET_LINK}" html "${html}")
string(REGEX MATCHALL "/\\*@[a-z_]+\\.(css|js)\\*/" parts "${html}")
foreach(part IN LISTS parts)
  string(REGEX REPLACE "^/\\*@(.*)\\*/$" "\\1" name "${part}")
  file(READ ${SOURCE_DIR}/${name} text)
  # A placeholder inside a file would be replaced in turn: the files hold none.
  if(text MATCHES "/\\*@")
    message(FATAL_ERROR "${name} must not hold /*@")
  endif()
  # The comments are for the reader of the files, not for the browser: whole-line comments
  # of the script and the comments of the style are left out of the page.
  string(REPLACE "\r\n" "\n" text "${text}")
  if(name MATCHES "\\.js$")
    string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "" text "${text}")
  else()
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/\n?" "" text "${text}")
  endif()
  # Nor is the indentation (no text of the script or style spans lines).
  string(REGEX REPLACE "\n[ \t]+" "\n" text "${text}")
  string(REGEX REPLACE "^\n+" "" text "${text}")
  string(REPLACE "${part}" "${text}" html "${html}")
endforeach()
string(REPLACE "\r\n" "\n" html "${html}")
string(REPLACE "\n" "\r\n" html "${html}")

# The page must stay one document with one head, one style block and one script.
foreach(tag "<head>" "<style>" "<script>")
  string(REGEX MATCHALL "${tag}" found "${html}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "The page must hold ${tag} exactly once, found ${count}")
  endif()
endforeach()

file(READ ${SOURCE_DIR}/bridge.js bridge)
string(REPLACE "\r\n" "\n" bridge "${bridge}")
string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "" bridge "${bridge}")
string(REGEX REPLACE "^\n+" "" bridge "${bridge}")
if(NOT bridge MATCHES "\n$")
  string(APPEND bridge "\n")
endif()
# The prefix goes into the bridge three times; nothing in it may end its script element.
string(REGEX MATCHALL "\"@PREFIX@\"" found "${bridge}")
list(LENGTH found count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "bridge.js must name \"@PREFIX@\" three times, found ${count}")
endif()
string(TOLOWER "${bridge}" lower)
foreach(banned "</script" "<!--" "<script")
  string(FIND "${lower}" "${banned}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "bridge.js must not hold ${banned}")
  endif()
endforeach()
set(bridge "<script>\n${bridge}</script>\n")

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/char_array.cmake)
char_array(kPage "${html}" ${OUT}.txt page_array)
char_array(kBridge "${bridge}" ${OUT}.txt bridge_array)

file(WRITE ${OUT}.tmp "// Generated from the files of page/. Do not edit.\n"
  "#include \"page/page_text.h\"\n#include <cstddef>\n"
  "namespace glimro::page {\nnamespace {\n${page_array}${bridge_array}}\n"
  "std::string_view pageText() { return {kPage, kPageSize}; }\n"
  "std::string_view bridgeScript() { return {kBridge, kBridgeSize}; }\n}\n")
file(RENAME ${OUT}.tmp ${OUT})
