#include "sheet/download/local_workbook.h"

#include <chrono>

#include "platform/platform.h"
#include "sheet/download/download.h"
#include "sheet/xlsx/workbook.h"
#include "sheet/xlsx/zip.h"

namespace glimro::sheet {
namespace {

// The file's own faults, said as such: nothing here went over the internet.
std::string cannotReadFile(const std::string& path) {
  return "ワークブックのファイル「" + path +
         "」を読み込めません。ファイルがあるか確認してください。";
}

std::string notAWorkbookFile(const std::string& path) {
  return "ワークブックのファイル「" + path +
         "」はXLSX形式として読み込めません。ファイルが壊れていないか確認してください。";
}

}  // namespace

result<snapshot> readWorkbookFile(const std::string& path, std::string_view sheetName) {
  return readWorkbookFile(context(), path, sheetName);
}

result<snapshot> readWorkbookFile(const context& ctx, const std::string& path,
                                  std::string_view sheetName) {
  // As much as a download would take: one byte past the largest workbook, so that the
  // reader refuses a larger file for its size. Only a regular file is read: a named pipe or
  // a device would hold the call until something writes to it.
  auto bytes = platform::readRegularFile(path, kMaxDownloadBytes);
  // A file that cannot be read: missing, a folder, not a regular file, a failing disk.
  if (!bytes) return fail(cannotReadFile(path));
  // Nobody waits for a call whose context has ended.
  if (ctx.done()) return fail(kNoResponseMessage);

  // A file that is no ZIP archive at all is named; one too large is left to the reader,
  // which says so.
  if (bytes->size() < kMaxDownloadBytes && !openZip(*bytes)) return fail(notAWorkbookFile(path));

  const auto fetchedAt = std::chrono::system_clock::now();
  return parseWorkbook(ctx, *bytes, fetchedAt, sheetName);
}

}  // namespace glimro::sheet
