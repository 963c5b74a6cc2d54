// Test-only: walks a snapshot's number index through its public lookup.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "sheet/snapshot.h"

namespace glimro::sheet::testing {

// Calls f(number, rows) for each distinct number that the rows carry, in ascending order,
// with the rows that the index gives for it (rowsNumbered).
template <typename F>
void forEachNumber(const snapshot& s, F&& f) {
  std::vector<std::int64_t> numbers;
  for (const sheetRow& row : s.rows()) numbers.push_back(row.ID);
  std::ranges::sort(numbers);
  const auto [end, last] = std::ranges::unique(numbers);
  numbers.erase(end, last);
  for (std::int64_t n : numbers) f(n, s.rowsNumbered(n));
}

}  // namespace glimro::sheet::testing
