// A ZIP archive read from bytes in memory: its central directory, and the decompressed
// data of stored and deflate members as a stream. Failures are values with the library's
// own "zip: …" texts. An archive is read-only once opened; a zipReader belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace glimro::sheet {

// One member as the central directory declares it. Name points into the archive's bytes.
struct zipEntry {
  std::string_view Name;
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;  // 0 stored, 8 deflate; others are refused when opened
  std::uint32_t CRC32 = 0;
  std::uint64_t CompressedSize = 0;
  std::uint64_t UncompressedSize = 0;
  std::uint64_t LocalHeaderOffset = 0;
};

class zipInflateAhead;

// The archive over bytes that the caller keeps alive and unchanged.
struct zipArchive {
  std::string_view Bytes;
  std::vector<zipEntry> Entries;  // in directory order
  // Members inflated while these bytes arrived (kept alive by the caller), or null.
  const zipInflateAhead* Ahead = nullptr;
};

// Reads the end record and the central directory. Archives that need ZIP64, span several
// disks, or whose directory does not fit the bytes are refused.
result<zipArchive> openZip(std::string_view bytes);

struct zipReaderState;

// Streams the decompressed data of one member. The data is checked as it comes: more
// bytes than the declared size, a short member, bad deflate data and a wrong CRC-32 end
// the stream with an error (the CRC-32 is checked before the last piece is handed out).
class zipReader {
 public:
  zipReader(zipReader&&) noexcept;
  zipReader& operator=(zipReader&&) noexcept;
  ~zipReader();

  // Opens `entry` of `archive` (both must outlive the reader). At most `limit` bytes are
  // handed out; past them the stream reads as ended, as if the member were cut there. A
  // deflate member that archive.Ahead holds inflated just as the directory declares it (the
  // same data, size and CRC-32) is handed out from there, unchanged.
  static result<zipReader> open(const zipArchive& archive, const zipEntry& entry,
                                std::uint64_t limit);

  // Fills the front of `out` (not empty) with the next decompressed bytes and gives their
  // number; 0 only at the end of the stream or of the limit. After an error the reader
  // must not be read again.
  result<std::size_t> read(std::span<char> out);

 private:
  explicit zipReader(std::unique_ptr<zipReaderState> s);
  std::unique_ptr<zipReaderState> State;
};

}  // namespace glimro::sheet
