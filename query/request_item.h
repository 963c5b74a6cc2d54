// One searched or rolled number. A plain value; any thread.
#pragma once

#include <cstdint>

namespace glimro::query {

struct requestItem {
  std::int64_t Slot = 0;  // 0-based position of the input slot or of the die
  std::int64_t ID = 0;    // the number, at least 1
  bool operator==(const requestItem&) const = default;
};

}  // namespace glimro::query
