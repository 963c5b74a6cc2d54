// Placeholder until the guard lands: every launch runs its own server.
#include "app/instance.h"

namespace glimro::app {
result<instanceHold> acquireInstance(bool) { return instanceHold{[] {}, true}; }
std::optional<status> handOff(bool, const std::string&, instanceHold&) { return std::nullopt; }
}  // namespace glimro::app
