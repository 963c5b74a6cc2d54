// The loaders of the local program: the workbook read from a file, afresh on every call,
// in place of the download. Fails like a failed download when the file cannot be read, else
// with the reader's message. Thread-safe: each call reads the file on its own.
#pragma once

#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "sheet/snapshot.h"

namespace glimro::sheet {

// Reads the file at path (UTF-8), at most as many bytes as a download would take, and the
// sheet sheetName from it. FetchedAt is the wall clock right after the read. The read of
// the workbook stops as parseWorkbook's does once ctx has ended.
result<snapshot> readWorkbookFile(const context& ctx, const std::string& path,
                                  std::string_view sheetName);
// The same under a context that never ends.
result<snapshot> readWorkbookFile(const std::string& path, std::string_view sheetName);

}  // namespace glimro::sheet
