// The per-user folder for what a program keeps between its runs: LocalAppData on Windows
// (where the cache folder is too); $XDG_STATE_HOME, else $HOME/.local/state, on POSIX.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace glimro::platform {

// Fails when the system gives no absolute folder.
result<std::string> stateFolder();
// The environment variables that stateFolder reads, the one that wins first, so that tests
// can point it elsewhere.
std::vector<std::string> stateFolderVariables();

}  // namespace glimro::platform
