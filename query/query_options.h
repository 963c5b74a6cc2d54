// The conditions of one query, as the argument rules have accepted them. A plain value.
#pragma once

#include <string>

namespace glimro::query {

// The condition triple of a query; empty means no condition.
struct queryOptions {
  std::string SheetName;
  std::string Gender;
  std::string Device;
  bool operator==(const queryOptions&) const = default;
};

}  // namespace glimro::query
