// Placeholder until the session file lands.
#include "app/session.h"

namespace glimro::app {
status saveSession(const std::string&, const std::string&, const std::string&, std::int64_t) {
  return {};
}
void removeSession(const std::string&, const std::string&) {}
std::optional<sessionInfo> readActiveSession(const std::string&) { return std::nullopt; }
}  // namespace glimro::app
