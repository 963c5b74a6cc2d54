#include "sheet/local_workbook.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sheet/download.h"
#include "sheet/workbook.h"

namespace glimro::sheet {
namespace {

// Bytes read from the file at a time.
constexpr std::size_t kReadChunkBytes = 1 << 20;

}  // namespace

result<snapshot> readWorkbookFile(const std::string& path, std::string_view sheetName) {
  return readWorkbookFile(context(), path, sheetName);
}

result<snapshot> readWorkbookFile(const context& ctx, const std::string& path,
                                  std::string_view sheetName) {
  // The path is UTF-8 text; a u8 path keeps it so on systems whose narrow paths are not.
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::string(kNoResponseMessage));

  // As much as a download would take: one byte past the largest workbook, so that the
  // reader refuses a larger file for its size.
  std::string bytes;
  std::error_code ignored;
  if (const auto size = std::filesystem::file_size(file, ignored); !ignored)
    bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMaxDownloadBytes)));
  std::vector<char> chunk(kReadChunkBytes);
  while (bytes.size() < kMaxDownloadBytes) {
    const std::size_t want = std::min(chunk.size(), kMaxDownloadBytes - bytes.size());
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  // A read error (a folder, a failing disk) is no short file: it fails like the download.
  if (in.bad()) return fail(std::string(kNoResponseMessage));

  const auto fetchedAt = std::chrono::system_clock::now();
  return parseWorkbook(ctx, bytes, fetchedAt, sheetName);
}

}  // namespace glimro::sheet
