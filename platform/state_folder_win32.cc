#include <windows.h>

#include "platform/state_folder.h"
#include "platform/system_win32.h"

namespace glimro::platform {

// Beside the cache folder: the session file and the kept state share one folder.
result<std::string> stateFolder() {
  auto folder = wideEnvironment(L"LocalAppData");
  if (!folder || folder->empty()) return fail("LocalAppData is not set");
  return narrow(*folder);
}

std::vector<std::string> stateFolderVariables() { return {"LocalAppData"}; }

}  // namespace glimro::platform
