// What the program fixes about the outside services: the spreadsheet service's host and the
// built-in workbook's document id (export endpoint, editor link), and the file-hosting
// service's host (thumbnails). Compiled-in constants; pure, thread-safe, never fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace glimro::sheet {

// The spreadsheet service's host, without scheme or path (such as docs.google.com).
std::string_view sheetsHost();
// The file-hosting service's host as the program spells it (such as drive.google.com).
std::string_view filesHost();
// The built-in workbook's document id: 44 characters of letters, digits, "-" and "_".
std::string_view documentID();

// The address the workbook is downloaded from as XLSX.
std::string exportURL();
// The link into the service's editor at the tab tabID.
std::string sheetLink(std::int64_t tabID);

}  // namespace glimro::sheet
