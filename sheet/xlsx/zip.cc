#include "sheet/xlsx/zip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sheet/xlsx/zip_ahead.h"
#include "sheet/xlsx/zip_format.h"

namespace glimro::sheet {

using namespace zipFormat;

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;             // fixed part of the end record
constexpr std::size_t kZip64LocatorSize = 20;    // sits right before the end record
constexpr std::size_t kDirectoryEntrySize = 46;  // fixed part of a directory entry
constexpr std::size_t kMaxComment = 0xFFFF;      // the end record's comment length is 16 bits
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
// One inflate call produces at most this much, so that avail_out fits zlib's uInt.
constexpr std::size_t kMaxInflateStep = std::size_t{1} << 30;

constexpr std::string_view kNotZip = "zip: not a valid zip file";

std::unexpected<error> notZip() { return fail(kNotZip); }

// The offset of the end record: the last signature whose comment fits the bytes.
std::optional<std::size_t> findEnd(std::string_view b) {
  if (b.size() < kEndSize) return std::nullopt;
  std::size_t lowest = b.size() > kEndSize + kMaxComment ? b.size() - kEndSize - kMaxComment : 0;
  for (std::size_t i = b.size() - kEndSize + 1; i-- > lowest;) {
    if (b[i] == 'P' && u32(b, i) == kEndSignature && i + kEndSize + u16(b, i + 20) <= b.size())
      return i;
  }
  return std::nullopt;
}

}  // namespace

result<zipArchive> openZip(std::string_view bytes) {
  auto end = findEnd(bytes);
  if (!end) return notZip();
  std::size_t e = *end;
  std::uint16_t disk = u16(bytes, e + 4), directoryDisk = u16(bytes, e + 6);
  std::uint16_t entriesHere = u16(bytes, e + 8), entries = u16(bytes, e + 10);
  std::uint32_t directorySize = u32(bytes, e + 12), directoryOffset = u32(bytes, e + 16);
  if (directorySize == kZip64Marker || directoryOffset == kZip64Marker || entries == 0xFFFF ||
      (e >= kZip64LocatorSize && u32(bytes, e - kZip64LocatorSize) == kZip64LocatorSignature))
    return fail("zip: ZIP64 archives are not supported");
  if (disk != 0 || directoryDisk != 0 || entriesHere != entries)
    return fail("zip: multi-disk archives are not supported");
  if (directoryOffset > e || directorySize > e - directoryOffset) return notZip();

  zipArchive archive;
  archive.Bytes = bytes;
  archive.Entries.reserve(std::min<std::size_t>(entries, directorySize / kDirectoryEntrySize));
  std::size_t at = directoryOffset;
  for (std::uint16_t i = 0; i < entries; ++i) {
    // Entries must lie before the end record; the declared directory size is not trusted.
    if (e - at < kDirectoryEntrySize || u32(bytes, at) != kDirectorySignature) return notZip();
    zipEntry entry;
    entry.Flags = u16(bytes, at + 8);
    entry.Method = u16(bytes, at + 10);
    entry.CRC32 = u32(bytes, at + 16);
    std::uint32_t compressed = u32(bytes, at + 20), uncompressed = u32(bytes, at + 24);
    std::size_t nameLength = u16(bytes, at + 28), extraLength = u16(bytes, at + 30),
                commentLength = u16(bytes, at + 32);
    std::uint32_t local = u32(bytes, at + 42);
    if (compressed == kZip64Marker || uncompressed == kZip64Marker || local == kZip64Marker)
      return fail("zip: ZIP64 archives are not supported");
    std::size_t length = kDirectoryEntrySize + nameLength + extraLength + commentLength;
    if (e - at < length) return notZip();
    entry.Name = bytes.substr(at + kDirectoryEntrySize, nameLength);
    entry.CompressedSize = compressed;
    entry.UncompressedSize = uncompressed;
    entry.LocalHeaderOffset = local;
    archive.Entries.push_back(entry);
    at += length;
  }
  return archive;
}

struct zipReaderState {
  z_stream Stream{};
  bool Inflating = false;    // Stream holds an initialised inflate state
  std::string_view Data;     // the member's compressed bytes
  std::size_t Consumed = 0;  // of Data, for stored members
  std::uint16_t Method = 0;
  std::uint32_t WantCRC = 0;
  std::uint32_t CRC = 0;
  std::uint64_t Declared = 0;
  std::uint64_t Produced = 0;
  std::uint64_t Left = 0;  // bytes that may still be handed out
  bool Ended = false;
  bool Checked = false;  // Data is the member inflated ahead, its CRC-32 already checked

  zipReaderState() = default;
  zipReaderState(const zipReaderState&) = delete;
  zipReaderState& operator=(const zipReaderState&) = delete;
  ~zipReaderState() {
    if (Inflating) inflateEnd(&Stream);
  }
};

namespace {
// Spare reader states keep the inflate window and tables of finished reads for the next ones
// (zlib's inflateReset2 instead of a fresh inflateInit2). Reuse of memory only: nothing of a
// member's data survives into the next read. Shared by all threads under a lock rather than
// kept per thread: with mingw-w64's emulated thread-local storage a thread's storage can be
// freed before its thread_local destructors run, and the spare's destructor then read freed
// memory when a worker ended (a rare crash under Wine at the program's stop).
class spareStates {
 public:
  std::unique_ptr<zipReaderState> take() {
    std::lock_guard lock(Mu);
    if (Spare.empty()) return nullptr;
    auto s = std::move(Spare.back());
    Spare.pop_back();
    return s;
  }
  void give(std::unique_ptr<zipReaderState> s) {
    std::lock_guard lock(Mu);
    if (Spare.size() < kMostSpares) Spare.push_back(std::move(s));
  }

 private:
  // One per worker that reads at once (the server runs at most eight).
  static constexpr std::size_t kMostSpares = 8;
  std::mutex Mu;
  std::vector<std::unique_ptr<zipReaderState>> Spare;  // guarded by Mu
};

spareStates& spares() {
  static spareStates* all = new spareStates;  // never destroyed: threads may outlive main
  return *all;
}

// The member inflated ahead that inflating `entry` here would give byte for byte, if any:
// its deflate stream began at the same place and ended within the entry's compressed size,
// and its size and CRC-32 are the directory's. The local header was checked by the caller.
const inflatedMember* inflatedAhead(const zipArchive& archive, const zipEntry& entry,
                                    std::size_t start, std::uint64_t limit) {
  if (archive.Ahead == nullptr || entry.Method != kDeflated || entry.UncompressedSize > limit)
    return nullptr;
  const inflatedMember* done = archive.Ahead->find(start);
  if (done == nullptr || done->Consumed > entry.CompressedSize ||
      done->Data.size() != entry.UncompressedSize || done->CRC != entry.CRC32)
    return nullptr;
  return done;
}

}  // namespace

zipReader::zipReader(std::unique_ptr<zipReaderState> s) : State(std::move(s)) {}
zipReader::zipReader(zipReader&&) noexcept = default;
zipReader& zipReader::operator=(zipReader&&) noexcept = default;

zipReader::~zipReader() {
  if (State) spares().give(std::move(State));
}

result<zipReader> zipReader::open(const zipArchive& archive, const zipEntry& entry,
                                  std::uint64_t limit) {
  std::string_view b = archive.Bytes;
  std::uint64_t local = entry.LocalHeaderOffset;
  if (local > b.size() || b.size() - local < kLocalHeaderSize ||
      u32(b, static_cast<std::size_t>(local)) != kLocalSignature)
    return notZip();
  auto header = static_cast<std::size_t>(local);
  std::size_t start = dataStart(b, header);
  if (start > b.size() || b.size() - start < entry.CompressedSize) return notZip();
  if (entry.Flags & kEncryptedFlag) return fail("zip: encrypted members are not supported");
  if (entry.Method != kStored && entry.Method != kDeflated)
    return fail("zip: unsupported compression method " + std::to_string(entry.Method));

  std::unique_ptr<zipReaderState> s = spares().take();
  if (!s) s = std::make_unique<zipReaderState>();
  s->Data = b.substr(start, static_cast<std::size_t>(entry.CompressedSize));
  s->Consumed = 0;
  s->Method = entry.Method;
  s->WantCRC = entry.CRC32;
  s->CRC = 0;
  s->Declared = entry.UncompressedSize;
  s->Produced = 0;
  s->Left = limit;
  s->Ended = false;
  s->Checked = false;
  if (const inflatedMember* done = inflatedAhead(archive, entry, start, limit)) {
    // Handed out as if stored: the same bytes the inflating below would give.
    s->Data = done->Data;
    s->Method = kStored;
    s->Checked = true;
  } else if (entry.Method == kDeflated) {
    // Raw deflate: the ZIP member carries no zlib header.
    int rc =
        s->Inflating ? inflateReset2(&s->Stream, -MAX_WBITS) : inflateInit2(&s->Stream, -MAX_WBITS);
    if (rc != Z_OK) return fail("zip: out of memory");
    s->Inflating = true;
    s->Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s->Data.data()));
    s->Stream.avail_in = static_cast<uInt>(s->Data.size());
  }
  return zipReader(std::move(s));
}

result<std::size_t> zipReader::read(std::span<char> out) {
  zipReaderState& s = *State;
  if (s.Ended || s.Left == 0 || out.empty()) return 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), s.Left));
  std::size_t produced = 0;
  if (s.Method == kStored) {
    produced = std::min(want, s.Data.size() - s.Consumed);
    std::memcpy(out.data(), s.Data.data() + s.Consumed, produced);
    s.Consumed += produced;
    s.Ended = s.Consumed == s.Data.size();
  } else {
    want = std::min(want, kMaxInflateStep);
    s.Stream.next_out = reinterpret_cast<Bytef*>(out.data());
    s.Stream.avail_out = static_cast<uInt>(want);
    while (produced == 0 && !s.Ended) {
      int rc = inflate(&s.Stream, Z_NO_FLUSH);
      produced = want - s.Stream.avail_out;
      switch (rc) {
        case Z_STREAM_END:
          s.Ended = true;
          break;
        case Z_OK:
          if (produced == 0 && s.Stream.avail_in == 0) return fail("zip: member data is cut short");
          break;
        case Z_BUF_ERROR:
          if (produced == 0) return fail("zip: member data is cut short");
          break;
        case Z_MEM_ERROR:
          return fail("zip: out of memory");
        default:
          return fail("zip: corrupt deflate data");
      }
    }
  }
  s.Produced += produced;
  if (s.Produced > s.Declared) return fail("zip: member is larger than its declared size");
  if (!s.Checked)
    s.CRC = static_cast<std::uint32_t>(
        crc32_z(s.CRC, reinterpret_cast<const Bytef*>(out.data()), produced));
  if (s.Ended) {
    if (s.Produced != s.Declared) return fail("zip: member is smaller than its declared size");
    if (!s.Checked && s.CRC != s.WantCRC) return fail("zip: checksum error");
  }
  s.Left -= produced;
  return produced;
}

}  // namespace glimro::sheet
