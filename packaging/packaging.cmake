# What a user downloads, made by CPack (`cmake --build <folder> --target package`):
# - on Windows a zip, glimro-dice-<version>-windows-x64.zip, holding glimro-dice.exe, a
#   Japanese read-me and the licence notices, the .exe signed first when a certificate is
#   given;
# - on Linux a Debian package with the program, its desktop entry, its icon in the hicolor
#   theme and the notices in Debian's copyright form.
# Beside either, SHA256SUMS. The developers' glimro-dice-local stays out of both.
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
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/checksums.cmake)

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
  set(CPACK_GLIMRO_VERSION ${PROJECT_VERSION})
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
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
  # The package's documents: the notices, and the changelog that Debian's policy asks for,
  # compressed without a time stamp so that two builds give the same bytes.
  set(_doc share/doc/glimro-dice)
  set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/changelog ${_changelog} @ONLY)
  execute_process(COMMAND gzip -9nc INPUT_FILE ${_changelog} OUTPUT_FILE ${_changelog}.gz
    COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${GLIMRO_COPYRIGHT_FILE} ${_changelog}.gz DESTINATION ${_doc})
endif()

include(CPack)
