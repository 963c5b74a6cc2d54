/*
 * Derives the folder from environment variables alone, the first absolute one winning; nothing
 * here creates it or checks that it exists.
 */
#include <cstdlib>

#include "platform/state_folder.h"
#include "platform/system_posix.h"

namespace glimro::platform {

result<std::string> stateFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); isAbsolute(state)) return state;
  if (const char* home = std::getenv("HOME"); isAbsolute(home)) {
    std::string folder = home;
    // With HOME as "/" the result is "/.local/state", without a doubled slash.
    if (folder.back() != '/') folder += '/';
    return folder + ".local/state";
  }
  return fail("neither $XDG_STATE_HOME nor $HOME is an absolute path");
}

std::vector<std::string> stateFolderVariables() { return {"XDG_STATE_HOME", "HOME"}; }

}  // namespace glimro::platform
