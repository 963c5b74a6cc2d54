#include "query/random_face.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "platform/platform.h"

namespace glimro::query {
namespace {

// Draws below the rejection threshold are retried. Each is rejected with probability below
// one half, so a source that keeps giving such draws is broken, not unlucky.
constexpr int kMaxDraws = 64;

}  // namespace

result<std::int64_t> randomFace(std::int64_t n) {
  if (n < 1) return fail(kDrawFailed);
  const auto range = static_cast<std::uint64_t>(n);
  // 2^64 mod range: the draws below it would favour the low faces.
  const std::uint64_t threshold = (0 - range) % range;
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    std::array<std::byte, sizeof(std::uint64_t)> bytes;
    if (!platform::secureRandom(bytes)) return fail(kDrawFailed);
    std::uint64_t draw;
    std::memcpy(&draw, bytes.data(), sizeof draw);
    if (draw < threshold) continue;
    return static_cast<std::int64_t>(draw % range) + 1;
  }
  return fail(kDrawFailed);
}

}  // namespace glimro::query
