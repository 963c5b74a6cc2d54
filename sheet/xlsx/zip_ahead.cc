#include "sheet/xlsx/zip_ahead.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>

#include "sheet/xlsx/zip_format.h"

namespace glimro::sheet {

using namespace zipFormat;

namespace {

constexpr std::uint64_t kUnknownEnd = std::numeric_limits<std::uint64_t>::max();
// Compressed bytes given to one inflate call, so that avail_in fits zlib's uInt.
constexpr std::uint64_t kMaxInflateInput = std::uint64_t{1} << 30;
// Room first given to a member whose size comes after its data.
constexpr std::size_t kFirstRoom = 64 * 1024;

}  // namespace

// Where the walk over the local headers stands, and the member it is inflating.
struct zipAheadWalk {
  enum class at : std::uint8_t { header, member, descriptor, stopped };
  at At = at::header;
  std::uint64_t Next = 0;  // the next local header, or the data descriptor to pass

  // The member being inflated.
  std::uint64_t Start = 0;          // where its data begins
  std::uint64_t End = kUnknownEnd;  // where its data ends, when its local header says
  bool Keep = false;                // its output is kept; else it is inflated to find its end
  std::uint64_t In = 0;             // compressed bytes inflated
  std::uint32_t CRC = 0;            // of the output kept
  std::string Out;                  // the output kept: Produced bytes, then room
  std::size_t Produced = 0;
  z_stream Stream{};
  bool Inflating = false;                 // Stream holds an initialised inflate state
  std::array<char, 16 * 1024> Scratch{};  // output of a member inflated only to find its end

  zipAheadWalk() = default;
  zipAheadWalk(const zipAheadWalk&) = delete;
  zipAheadWalk& operator=(const zipAheadWalk&) = delete;
  ~zipAheadWalk() {
    if (Inflating) inflateEnd(&Stream);
  }
};

zipInflateAhead::zipInflateAhead(std::size_t budget)
    : Walk(std::make_unique<zipAheadWalk>()), Budget(budget) {}

zipInflateAhead::~zipInflateAhead() = default;

const inflatedMember* zipInflateAhead::find(std::uint64_t start) const {
  auto it = std::lower_bound(Members.begin(), Members.end(), start,
                             [](const inflatedMember& m, std::uint64_t s) { return m.Start < s; });
  return it != Members.end() && it->Start == start ? &*it : nullptr;
}

void zipInflateAhead::feed(std::string_view bytes) noexcept {
  zipAheadWalk& w = *Walk;
  try {
    while (step(bytes)) {
    }
  } catch (...) {
    // Out of memory: the read inflates the rest itself.
    w.Out = std::string();
    w.At = zipAheadWalk::at::stopped;
  }
}

// Takes the walk one step on; false when it waits for more bytes or has stopped.
bool zipInflateAhead::step(std::string_view bytes) {
  zipAheadWalk& w = *Walk;
  using at = zipAheadWalk::at;
  switch (w.At) {
    case at::stopped:
      return false;

    case at::descriptor:
      // CRC-32 and both sizes, after a signature that writers may leave out.
      if (bytes.size() < w.Next + 4) return false;
      w.Next += u32(bytes, static_cast<std::size_t>(w.Next)) == kDescriptorSignature ? 16 : 12;
      w.At = at::header;
      return true;

    case at::header: {
      if (bytes.size() < w.Next + kLocalHeaderSize) return false;
      const auto header = static_cast<std::size_t>(w.Next);
      if (u32(bytes, header) != kLocalSignature) {
        w.At = at::stopped;  // the central directory, or what no walk can pass
        return false;
      }
      const std::size_t start = dataStart(bytes, header);
      if (bytes.size() < start) return false;
      const std::uint16_t flags = u16(bytes, header + 6);
      const std::uint64_t compressed = u32(bytes, header + 18);
      const std::uint64_t size = u32(bytes, header + 22);
      const bool sizesAfter = (flags & kDescriptorFlag) != 0;
      const bool inflatable = (flags & kEncryptedFlag) == 0 && u16(bytes, header + 8) == kDeflated;
      const std::string_view name =
          bytes.substr(header + kLocalHeaderSize, u16(bytes, header + 26));
      w.Start = start;
      w.End = sizesAfter ? kUnknownEnd : start + compressed;
      // One byte of room past the declared size lets the stream's end be read when full.
      w.Keep = inflatable && name.starts_with("xl/") && (sizesAfter || size < Budget);
      if (!w.Keep && !(inflatable && sizesAfter)) {
        // Passed over, unless only inflating it finds its end and it cannot be inflated.
        w.Next = w.End;
        w.At = sizesAfter ? at::stopped : at::header;
        return !sizesAfter;
      }
      w.In = 0;
      w.CRC = 0;
      w.Produced = 0;
      w.Out.clear();
      if (w.Keep)
        w.Out.resize(sizesAfter ? std::min(kFirstRoom, Budget)
                                : static_cast<std::size_t>(size) + 1);
      const int rc =
          w.Inflating ? inflateReset2(&w.Stream, -MAX_WBITS) : inflateInit2(&w.Stream, -MAX_WBITS);
      if (rc != Z_OK) {
        w.At = at::stopped;
        return false;
      }
      w.Inflating = true;
      w.At = at::member;
      return true;
    }

    case at::member:
      return inflateMember(bytes);
  }
  return false;
}

// Inflates what has arrived of the member; false when it waits for more bytes or the walk
// has stopped.
bool zipInflateAhead::inflateMember(std::string_view bytes) {
  zipAheadWalk& w = *Walk;
  using at = zipAheadWalk::at;
  const std::uint64_t available = std::min<std::uint64_t>(bytes.size(), w.End);
  const std::uint64_t given =
      available > w.Start + w.In ? std::min(available - w.Start - w.In, kMaxInflateInput) : 0;
  w.Stream.next_in = reinterpret_cast<Bytef*>(
      const_cast<char*>(bytes.data() + static_cast<std::size_t>(w.Start + w.In)));
  w.Stream.avail_in = static_cast<uInt>(given);
  int rc = Z_OK;
  bool larger = false;  // larger than its local header said
  for (;;) {
    if (w.Keep && w.Produced == w.Out.size()) {
      if (w.End != kUnknownEnd) {
        larger = true;
        break;
      }
      w.Out.resize(std::min(2 * w.Out.size(), w.Produced + Budget));
    }
    char* const out = w.Keep ? w.Out.data() + w.Produced : w.Scratch.data();
    const std::size_t room = std::min(
        {w.Keep ? w.Out.size() - w.Produced : w.Scratch.size(), Budget, std::size_t{UINT_MAX}});
    if (room == 0) {
      // Every byte the budget allows is spent: the read inflates the rest.
      w.Out = std::string();
      w.At = at::stopped;
      return false;
    }
    w.Stream.next_out = reinterpret_cast<Bytef*>(out);
    w.Stream.avail_out = static_cast<uInt>(room);
    rc = inflate(&w.Stream, Z_NO_FLUSH);
    const std::size_t got = room - w.Stream.avail_out;
    Budget -= got;
    if (w.Keep) {
      w.CRC = static_cast<std::uint32_t>(crc32_z(w.CRC, reinterpret_cast<const Bytef*>(out), got));
      w.Produced += got;
    }
    if (rc != Z_OK) break;
    if (w.Stream.avail_out > 0 && w.Stream.avail_in == 0) break;  // it needs more input
  }
  w.In += given - w.Stream.avail_in;

  if (rc == Z_STREAM_END) {
    if (w.Keep) {
      w.Out.resize(w.Produced);
      if (w.End == kUnknownEnd) w.Out.shrink_to_fit();
      Members.push_back({w.Start, w.In, w.CRC, std::move(w.Out)});
    }
    w.Out = std::string();
    w.Next = w.End != kUnknownEnd ? w.End : w.Start + w.In;
    w.At = w.End != kUnknownEnd ? at::header : at::descriptor;
    return true;
  }
  const bool needsInput = !larger && (rc == Z_OK || rc == Z_BUF_ERROR);
  if (needsInput && bytes.size() < w.End) return false;  // more is on its way
  // Not deflate data, larger than said, or its data ended inside the stream: passed over,
  // and the walk stops when the member's end is not known.
  w.Out = std::string();
  w.Next = w.End;
  w.At = w.End != kUnknownEnd ? at::header : at::stopped;
  return w.At == at::header;
}

}  // namespace glimro::sheet
