// What the POSIX files of the platform layer share: the system's error texts and the
// signals that count as an interrupt. Internal to the platform layer.
#pragma once

#include <signal.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace glimro::platform {

// The system's text for an errno value.
std::string systemText(int err);

// "op path: text", the form in which file errors reach the user.
error pathError(std::string_view op, std::string_view path, int err);

// Whether path is given and absolute.
bool isAbsolute(const char* path);

// SIGINT and SIGTERM.
sigset_t interruptSignals();

}  // namespace glimro::platform
