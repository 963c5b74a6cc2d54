// A small ZIP writer for tests and benchmarks: honest archives, and broken or hostile ones
// on purpose (lying sizes and checksums, odd methods, raw member bytes). Pure functions,
// safe on any thread; used by tests, fuzz targets and benchmarks only.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glimro::sheet::testing {

struct zipMember {
  zipMember(std::string name, std::string data) : Name(std::move(name)), Data(std::move(data)) {}

  // The member with one field changed, for building cases in one expression.
  zipMember&& method(std::uint16_t m) && {
    Method = m;
    return std::move(*this);
  }
  zipMember&& stored() && { return std::move(*this).method(0); }
  zipMember&& declared(std::uint32_t size) && {
    DeclaredSize = size;
    return std::move(*this);
  }
  zipMember&& crc(std::uint32_t v) && {
    CRC = v;
    return std::move(*this);
  }
  zipMember&& raw(std::string bytes) && {
    Raw = std::move(bytes);
    return std::move(*this);
  }
  zipMember&& level(int l) && {
    Level = l;
    return std::move(*this);
  }
  // CRC-32 and sizes in a data descriptor after the data (zeros in the local header), with
  // or without the descriptor's optional signature.
  zipMember&& sizesAfter(bool signature = true) && {
    Descriptor = signature ? descriptor::signed_ : descriptor::unsigned_;
    return std::move(*this);
  }

  std::string Name;
  std::string Data;                           // the member's uncompressed content
  std::uint16_t Method = 8;                   // 0 stored, 8 deflate, any other as stored bytes
  std::optional<std::uint32_t> DeclaredSize;  // written instead of Data's size
  std::optional<std::uint32_t> CRC;           // written instead of Data's CRC-32
  std::optional<std::string> Raw;             // written instead of the compressed Data
  int Level = 6;                              // deflate level
  enum class descriptor { none, signed_, unsigned_ } Descriptor = descriptor::none;
};

// Raw deflate (no zlib header) of `data`.
inline std::string deflateRaw(std::string_view data, int level = 6) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}

inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The archive of `members` in order, with `comment` after the end record.
inline std::string makeZip(const std::vector<zipMember>& members, std::string_view comment = "") {
  std::string out, directory;
  for (const zipMember& m : members) {
    std::string body = m.Raw ? *m.Raw : m.Method == 8 ? deflateRaw(m.Data, m.Level) : m.Data;
    auto crc = m.CRC.value_or(static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(m.Data.data()), m.Data.size())));
    auto size = m.DeclaredSize.value_or(static_cast<std::uint32_t>(m.Data.size()));
    auto offset = static_cast<std::uint32_t>(out.size());
    const bool after = m.Descriptor != zipMember::descriptor::none;
    auto header = [&](std::string& h, bool central) {
      if (central) {
        put32(h, 0x02014b50);
        put16(h, 20);  // made by
      } else {
        put32(h, 0x04034b50);
      }
      const bool zeros = after && !central;
      put16(h, 20);                // needed to extract
      put16(h, after ? 0x08 : 0);  // flags
      put16(h, m.Method);
      put16(h, 0);     // time
      put16(h, 0x21);  // date: 1980-01-01
      put32(h, zeros ? 0 : crc);
      put32(h, zeros ? 0 : static_cast<std::uint32_t>(body.size()));
      put32(h, zeros ? 0 : size);
      put16(h, static_cast<std::uint32_t>(m.Name.size()));
      put16(h, 0);  // extra
      if (central) {
        put16(h, 0);  // comment
        put16(h, 0);  // disk
        put16(h, 0);  // internal attributes
        put32(h, 0);  // external attributes
        put32(h, offset);
      }
      h += m.Name;
    };
    header(out, false);
    out += body;
    if (after) {
      if (m.Descriptor == zipMember::descriptor::signed_) put32(out, 0x08074b50);
      put32(out, crc);
      put32(out, static_cast<std::uint32_t>(body.size()));
      put32(out, size);
    }
    header(directory, true);
  }
  auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directoryOffset);
  put16(out, static_cast<std::uint32_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace glimro::sheet::testing
