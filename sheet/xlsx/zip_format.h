// The ZIP format's fixed numbers and little-endian fields, shared by the archive reader and
// the inflating ahead of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace glimro::sheet::zipFormat {

inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kDescriptorSignature = 0x08074b50;  // optional, before a descriptor
inline constexpr std::size_t kLocalHeaderSize = 30;                // fixed part of a local header
inline constexpr std::uint16_t kEncryptedFlag = 0x0001;
inline constexpr std::uint16_t kDescriptorFlag = 0x0008;  // sizes and CRC follow the data
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;

// The fields at `at` of b, which must hold them.
inline std::uint16_t u16(std::string_view b, std::size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t u32(std::string_view b, std::size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Where a member's data begins, from its local header at `header` (whose fixed part b holds).
inline std::size_t dataStart(std::string_view b, std::size_t header) {
  return header + kLocalHeaderSize + u16(b, header + 26) + u16(b, header + 28);
}

}  // namespace glimro::sheet::zipFormat
