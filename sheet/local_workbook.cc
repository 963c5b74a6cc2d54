#include "sheet/local_workbook.h"

#include <chrono>

#include "platform/platform.h"
#include "sheet/download.h"
#include "sheet/workbook.h"

namespace glimro::sheet {

result<snapshot> readWorkbookFile(const std::string& path, std::string_view sheetName) {
  return readWorkbookFile(context(), path, sheetName);
}

result<snapshot> readWorkbookFile(const context& ctx, const std::string& path,
                                  std::string_view sheetName) {
  // As much as a download would take: one byte past the largest workbook, so that the
  // reader refuses a larger file for its size. Only a regular file is read: a named pipe or
  // a device would hold the call until something writes to it.
  auto bytes = platform::readRegularFile(path, kMaxDownloadBytes);
  // A file that cannot be read (missing, a folder, not a regular file, a failing disk) fails
  // like the download.
  if (!bytes) return fail(std::string(kNoResponseMessage));
  // Nobody waits for a call whose context has ended.
  if (ctx.done()) return fail(std::string(kNoResponseMessage));

  const auto fetchedAt = std::chrono::system_clock::now();
  return parseWorkbook(ctx, *bytes, fetchedAt, sheetName);
}

}  // namespace glimro::sheet
