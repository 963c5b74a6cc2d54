/*
 * Builds the workbook's download address and editor links from three texts that the build has to
 * define, or else compilation stops.
 */
#include "sheet/service.h"

#ifndef GLIMRO_SHEETS_HOST
#error "GLIMRO_SHEETS_HOST must be defined by the build"
#endif
#ifndef GLIMRO_FILES_HOST
#error "GLIMRO_FILES_HOST must be defined by the build"
#endif
#ifndef GLIMRO_DOCUMENT_ID
#error "GLIMRO_DOCUMENT_ID must be defined by the build"
#endif

namespace glimro::sheet {

// The views own nothing, so each macro has to stand for text that lasts the whole run, such as a
// string literal.
std::string_view sheetsHost() { return GLIMRO_SHEETS_HOST; }
std::string_view filesHost() { return GLIMRO_FILES_HOST; }
std::string_view documentID() { return GLIMRO_DOCUMENT_ID; }

std::string exportURL() {
  std::string url = "https://";
  url += sheetsHost();
  url += "/spreadsheets/d/";
  url += documentID();
  url += "/export?format=xlsx";
  return url;
}

std::string sheetLink(std::int64_t tabID) {
  std::string url = "https://";
  url += sheetsHost();
  url += "/spreadsheets/d/";
  url += documentID();
  url += "/edit#gid=";
  url += std::to_string(tabID);
  return url;
}

}  // namespace glimro::sheet
