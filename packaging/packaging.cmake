# What a user downloads, made by CPack (`cmake --build <folder> --target package`):
# - on Windows a zip, glimro-dice-<version>-windows-x64.zip, holding glimro-dice.exe, a
#   Japanese read-me and the licence notices, the .exe signed first when a certificate is
#   given;
# - on Linux a Debian package with the program, its desktop entry, its icon in the hicolor
#   theme and the notices in Debian's copyright form.
# Beside either, SHA256SUMS, and with GLIMRO_WINGET_INSTALLER_URL set, the manifests of the
# Windows Package Manager for the zip. The developers' glimro-dice-local stays out of both.
# Both packages are reproducible: built again from the same commit, in any folder, they are
# the same bytes (every time in them is SOURCE_DATE_EPOCH, below).
# Only the release presets package: they refuse the placeholder document id, with which
# every search of the shipped program would fail.
if(NOT TARGET glimro-dice OR NOT GLIMRO_REQUIRE_DOCUMENT_ID)
  return()
endif()

set(CPACK_PACKAGE_NAME glimro-dice)
set(CPACK_PACKAGE_VENDOR "the glimro-dice developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "character search and dice for a published spreadsheet")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
# The Linux program is stripped when packaged; the Windows one is stripped by its link
# already (-s), and strip would write its own time into the .exe's header.
if(NOT WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/checksums.cmake)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_GLIMRO_PYTHON ${Python3_EXECUTABLE})
set(CPACK_GLIMRO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_GLIMRO_VERSION ${PROJECT_VERSION})

# The one time that every file of the packages carries (seconds since 1970, UTC): this
# setting when given, else the environment's SOURCE_DATE_EPOCH when configuring, else the
# time of the commit that is built (git log -1 --format=%ct), taken at each configure.
set(GLIMRO_SOURCE_DATE_EPOCH "" CACHE STRING
  "Time of the packages' files, seconds since 1970 (empty: SOURCE_DATE_EPOCH or the commit's)")
if(NOT GLIMRO_SOURCE_DATE_EPOCH STREQUAL "")
  set(_epoch "${GLIMRO_SOURCE_DATE_EPOCH}")
elseif(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _epoch ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
if(NOT _epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "No time for the packages' files: not a git checkout, and neither "
                      "GLIMRO_SOURCE_DATE_EPOCH nor SOURCE_DATE_EPOCH is set ('${_epoch}')")
endif()
set(CPACK_GLIMRO_SOURCE_DATE_EPOCH ${_epoch})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME glimro-dice-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Notepad reads UTF-8 with a byte order mark and CR LF line ends on every Windows 10/11.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README-ja.txt
    ${CMAKE_BINARY_DIR}/packaging/README-ja.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS glimro-dice RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README-ja.txt ${GLIMRO_LICENSE_FILE} DESTINATION .)

  # Code signing: a PKCS#12 file and a file that holds its password, named by these
  # settings or, when packaging, by the environment variables of the same names. Neither
  # belongs in the repository; the password is read by osslsigncode from its file only.
  set(GLIMRO_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file of the code-signing certificate")
  set(GLIMRO_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the PKCS#12 file's password")
  set(GLIMRO_SIGN_TIMESTAMP_URL "" CACHE STRING "Time-stamp server for the signature (optional)")
  set(CPACK_GLIMRO_SIGN_PKCS12 "${GLIMRO_SIGN_PKCS12}")
  set(CPACK_GLIMRO_SIGN_PASSWORD_FILE "${GLIMRO_SIGN_PASSWORD_FILE}")
  set(CPACK_GLIMRO_SIGN_TIMESTAMP_URL "${GLIMRO_SIGN_TIMESTAMP_URL}")
  # Signed first, then every file's time set.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sign.cmake ${CPACK_PRE_BUILD_SCRIPTS})

  # The manifests of the Windows Package Manager (winget) for the zip: written only when the
  # address that the zip will be downloaded from is given, as it has no default. The
  # address must end in the zip's own name, so that the hash in the manifest is that file's.
  set(GLIMRO_WINGET_INSTALLER_URL "" CACHE STRING
    "https:// address of the released zip, for the winget manifests (none without it)")
  set(GLIMRO_WINGET_IDENTIFIER "GlimroDice.GlimroDice" CACHE STRING
    "PackageIdentifier of the winget manifests (Publisher.Package)")
  if(NOT GLIMRO_WINGET_INSTALLER_URL STREQUAL "")
    string(REPLACE "." "\\." _zip_pattern "${CPACK_PACKAGE_FILE_NAME}.zip")
    if(NOT GLIMRO_WINGET_INSTALLER_URL MATCHES "^https://[^ ]+/${_zip_pattern}$")
      message(FATAL_ERROR "GLIMRO_WINGET_INSTALLER_URL must be an https:// address ending in "
                          "/${CPACK_PACKAGE_FILE_NAME}.zip: '${GLIMRO_WINGET_INSTALLER_URL}'")
    endif()
  endif()
  set(CPACK_GLIMRO_WINGET_URL "${GLIMRO_WINGET_INSTALLER_URL}")
  set(CPACK_GLIMRO_WINGET_ID "${GLIMRO_WINGET_IDENTIFIER}")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(GLIMRO_PACKAGE_MAINTAINER "glimro-dice developers <glimro-dice@users.noreply.github.com>"
    CACHE STRING "Maintainer field of the Debian package")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLIMRO_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The program loses the compiler's .comment and .note sections (reproducible.cmake).
  set(CPACK_GLIMRO_STRIP_SECTIONS ON)
  set(CPACK_GLIMRO_OBJCOPY ${CMAKE_OBJCOPY})
  # Each query downloads the workbook over HTTPS: libcurl checks the host with the system's
  # certificates; the page opens in whatever browser xdg-open picks.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, xdg-utils")
  # The synopsis is the summary above; this is the extended description, lines under 80.
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Looks up the characters of a published spreadsheet by their number and draws\n"
    "characters at random with virtual dice. The program serves one Japanese page\n"
    "on 127.0.0.1 and opens it in the default browser. Every query downloads the\n"
    "workbook afresh.")

  install(TARGETS glimro-dice RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/linux/glimro-dice.desktop DESTINATION share/applications)
  foreach(size IN LISTS GLIMRO_THEME_ICON_SIZES)
    install(FILES ${GLIMRO_ICON_DIR}/${size}.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME glimro-dice.png)
  endforeach()
  install(FILES ${GLIMRO_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps
    RENAME glimro-dice.svg)
  # The package's documents: the notices, the changelog that Debian's policy asks for and
  # the manual page, compressed without a time stamp so that two builds give the same bytes.
  set(_doc share/doc/glimro-dice)
  set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/changelog ${_changelog} @ONLY)
  set(_manual ${CMAKE_BINARY_DIR}/packaging/glimro-dice.1)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/glimro-dice.1.in ${_manual} @ONLY)
  foreach(_text ${_changelog} ${_manual})
    execute_process(COMMAND gzip -9nc INPUT_FILE ${_text} OUTPUT_FILE ${_text}.gz
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  install(FILES ${GLIMRO_COPYRIGHT_FILE} ${_changelog}.gz DESTINATION ${_doc})
  install(FILES ${_manual}.gz DESTINATION share/man/man1)
endif()

include(CPack)
