#include "sheet/service.h"

namespace glimro::sheet {
namespace {

// kSheetsHost, kFilesHost, kDocumentID, and the workbook's address kDocumentURL and editor
// link kSheetLinkPrefix (up to the tab number) as the build configured them.
#include "service_settings.inc"

}  // namespace

std::string_view sheetsHost() { return kSheetsHost; }
std::string_view filesHost() { return kFilesHost; }
std::string_view documentID() { return kDocumentID; }

std::string exportURL() { return std::string(kDocumentURL) + "/export?format=xlsx"; }

std::string sheetLink(std::int64_t tabID) {
  return std::string(kSheetLinkPrefix) + std::to_string(tabID);
}

}  // namespace glimro::sheet
