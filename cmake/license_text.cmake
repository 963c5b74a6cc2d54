# Joins the program's own licence and the licence notices of the libraries that a program is
# built from into one text: a title with the program's version, the program's licence (the
# LICENSE file at the root, MIT), the list of the libraries and their licences, then each
# notice in full. Each notice file opens with the lines "Name: …", "License: …" and
# "Debian-License: …" (a short name of Debian's copyright format), a blank line, then the
# notice as it is shipped.
# Inputs: LICENSE (the program's licence), NOTICES (the files, separated by "|"), VERSION,
# and the files to write:
#   OUT_CC         a C++ source that defines glimro::web::licenseText();
#   OUT_TEXT       optional: the same text with CR LF line ends, for a Windows download;
#   OUT_COPYRIGHT  optional: the notices in Debian's machine-readable copyright format.
cmake_policy(VERSION 3.25)
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "The version must be three numbers: '${VERSION}'")
endif()
string(REPLACE "|" ";" notices "${NOTICES}")

# The program's own licence: MIT, whose copyright line names the holders.
file(READ ${LICENSE} own)
string(REPLACE "\r\n" "\n" own "${own}")
if(NOT own MATCHES "^MIT License\n\n(Copyright \\(c\\) ([0-9]+) ([^\n]+))\n\n(.+)$")
  message(FATAL_ERROR "${LICENSE} must be the MIT License with one copyright line")
endif()
set(own_copyright "${CMAKE_MATCH_1}")
set(own_year "${CMAKE_MATCH_2}")
set(own_holders "${CMAKE_MATCH_3}")
string(REGEX REPLACE "\n+$" "\n" own "${own}")

set(width 0)
set(count 0)
foreach(file IN LISTS notices)
  file(READ ${file} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  if(NOT text MATCHES "^Name: ([^\n]+)\nLicense: ([^\n]+)\nDebian-License: ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "${file} must open with Name:, License:, Debian-License: and a blank line")
  endif()
  # Notice i is kept in name_i, license_i, debian_i and body_i.
  set(name_${count} "${CMAKE_MATCH_1}")
  set(license_${count} "${CMAKE_MATCH_2}")
  set(debian_${count} "${CMAKE_MATCH_3}")
  string(REGEX REPLACE "\n+$" "\n" body_${count} "${CMAKE_MATCH_4}")
  string(LENGTH "${name_${count}}" length)
  if(length GREATER width)
    set(width ${length})
  endif()
  math(EXPR count "${count} + 1")
endforeach()
math(EXPR last "${count} - 1")

set(text "glimro-dice ${VERSION}\n\n${own}\n\n")
string(APPEND text "Third-party software in this program\n")
string(APPEND text "====================================\n\n")
string(APPEND text "This program is built from the following libraries. "
  "Their licence notices\nfollow.\n\n")
foreach(i RANGE ${last})
  set(name "${name_${i}}")
  set(license "${license_${i}}")
  string(LENGTH "${name}" length)
  math(EXPR pad "${width} + 3 - ${length}")
  string(REPEAT " " ${pad} spaces)
  string(APPEND text "- ${name}${spaces}${license}\n")
endforeach()
foreach(i RANGE ${last})
  set(name "${name_${i}}")
  set(body "${body_${i}}")
  string(LENGTH "${name}" length)
  string(REPEAT "-" ${length} rule)
  string(APPEND text "\n\n${name}\n${rule}\n\n${body}")
endforeach()

# The text as the bytes of a char array, so that it is served byte for byte.
include(${CMAKE_CURRENT_LIST_DIR}/char_array.cmake)
char_array(kNotice "${text}" ${OUT_CC}.txt notice_array)
file(WRITE ${OUT_CC}.tmp "// Generated from the notice files of web/license/. Do not edit.\n"
  "#include \"web/license.h\"\n#include <cstddef>\n"
  "namespace glimro::web {\nnamespace {\n"
  "${notice_array}}\n"
  "std::string_view licenseText() { return {kNotice, kNoticeSize}; }\n}\n")
file(RENAME ${OUT_CC}.tmp ${OUT_CC})

if(OUT_TEXT)
  string(REPLACE "\n" "\r\n" crlf "${text}")
  file(WRITE ${OUT_TEXT}.tmp "${crlf}")
  file(RENAME ${OUT_TEXT}.tmp ${OUT_TEXT})
endif()

if(OUT_COPYRIGHT)
  # One paragraph for the program with every holder's copyright line, then one standalone
  # licence paragraph per notice: the notice's text, indented, empty lines written " .".
  # A licence that every Debian system keeps in /usr/share/common-licenses is named there
  # instead of repeated, as Debian's policy asks.
  set(common_licenses Apache-2.0 Artistic BSD CC0-1.0 GFDL-1.2 GFDL-1.3 GPL-1 GPL-2 GPL-3
    LGPL-2 LGPL-2.1 LGPL-3 MPL-1.1 MPL-2.0)
  set(holders)
  set(paragraphs)
  set(debian_names)
  foreach(i RANGE ${last})
    set(body "${body_${i}}")
    set(debian "${debian_${i}}")
    set(name "${name_${i}}")
    string(REGEX MATCHALL "(^|\n)Copyright [^\n]+" found "${body}")
    foreach(line IN LISTS found)
      string(STRIP "${line}" line)
      string(REGEX REPLACE "^Copyright \\([cC]\\) " "" line "${line}")
      string(APPEND holders "\n ${line}")
    endforeach()
    if(debian IN_LIST common_licenses)
      string(REGEX MATCHALL "(^|\n)Copyright [^\n]+" lines "${body}")
      string(REPLACE ";" "" body "${lines}")
      string(REGEX REPLACE "^\n" "" body "${body}")
      string(APPEND body "\n\nOn Debian systems the complete text of this licence is in\n"
        "/usr/share/common-licenses/${debian}.\n")
    endif()
    string(REGEX REPLACE "\n$" "" body "${body}")
    string(REPLACE "\n" "\n " indented " ${body}")
    string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" indented "${indented}")
    string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" indented "${indented}")
    string(REGEX REPLACE "\n [ \t]*$" "\n ." indented "${indented}")
    list(APPEND debian_names "${debian}")
    string(APPEND paragraphs "\nLicense: ${debian}\n Notice of ${name}:\n .\n${indented}\n")
  endforeach()
  list(JOIN debian_names " and " all_licenses)
  # The MIT text without its title and copyright line, indented like the others.
  string(REGEX REPLACE "^MIT License\n\nCopyright [^\n]+\n\n" "" own_terms "${own}")
  string(REGEX REPLACE "\n$" "" own_terms "${own_terms}")
  string(REPLACE "\n" "\n " own_paragraph " ${own_terms}")
  string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" own_paragraph "${own_paragraph}")
  string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" own_paragraph "${own_paragraph}")
  file(WRITE ${OUT_COPYRIGHT}.tmp
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: glimro-dice\n"
    "Comment: glimro-dice ${VERSION} is built from the libraries named below, whose\n"
    " notices follow. The program's page shows the same notices.\n\n"
    "Files: *\nCopyright: ${own_year} ${own_holders}${holders}\n"
    "License: Expat and ${all_licenses}\n"
    "Comment: The program's own code is under the MIT (Expat) licence, which comes\n"
    " first below; the other licences are those of the libraries it is built from.\n"
    "\nLicense: Expat\n${own_paragraph}\n${paragraphs}")
  file(RENAME ${OUT_COPYRIGHT}.tmp ${OUT_COPYRIGHT})
endif()
