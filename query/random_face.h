// The die: a uniform draw from the system's cryptographically secure random source. Fails
// with the draw's message when the source fails; safe on any number of threads at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace glimro::query {

// The message of a draw that could not be made.
inline constexpr std::string_view kDrawFailed =
    "ダイスの抽選に失敗しました。もう一度お試しください。";

// A number from 1…n, each equally likely (n at least 1).
result<std::int64_t> randomFace(std::int64_t n);

}  // namespace glimro::query
