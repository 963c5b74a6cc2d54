// The loaders of the local program: the workbook read from a file, afresh on every call,
// in place of the download. A file that cannot be read or is no XLSX archive fails with a
// text that names it, anything else with the reader's message. Thread-safe: each call reads
// the file on its own.
#pragma once

#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "sheet/snapshot.h"

namespace glimro::sheet {

// Reads the regular file at path (UTF-8), at most as many bytes as a download would take,
// and the sheet sheetName from it. FetchedAt is the wall clock right after the read. Once
// ctx has ended (nobody waits for the answer) the call fails like an abandoned download,
// and a read under way stops as parseWorkbook's does.
result<snapshot> readWorkbookFile(const context& ctx, const std::string& path,
                                  std::string_view sheetName);
// The same under a context that never ends.
result<snapshot> readWorkbookFile(const std::string& path, std::string_view sheetName);

}  // namespace glimro::sheet
