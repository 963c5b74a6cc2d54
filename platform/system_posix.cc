/*
 * Builds error texts from errno values, with pathError ending in what systemText returns, and
 * offers small checks on paths and signals.
 */
#include "platform/system_posix.h"

#include <system_error>

namespace glimro::platform {

std::string systemText(int err) { return std::system_category().message(err); }

error pathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text.append(" ").append(path).append(": ").append(systemText(err));
  return error(std::move(text));
}

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

sigset_t interruptSignals() {
  sigset_t set;
  // The set has no defined content until it is emptied.
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace glimro::platform
