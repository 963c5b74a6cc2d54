// The guard on Windows: a named mutex in the logon session's namespace, which vanishes with
// its last handle. CreateMutexW is looked up when it is called.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/instance_guard.h"
#include "platform/system_win32.h"

namespace glimro::platform {
namespace {

// The guard lives in the namespace of the current logon session.
constexpr std::wstring_view kGuardNamespace = L"Local\\";

}  // namespace

void instanceGuard::release() {
  if (Handle != -1) CloseHandle(reinterpret_cast<HANDLE>(Handle));
  Handle = -1;
}

result<instanceGuard> createGuard(const std::string& name) {
  using createMutex = HANDLE WINAPI(SECURITY_ATTRIBUTES*, BOOL, const wchar_t*);
  auto create = systemFunctionAs<createMutex>(GetModuleHandleW(L"kernel32.dll"), "CreateMutexW");
  if (create == nullptr) return fail(systemText(GetLastError()));
  const std::wstring full = std::wstring(kGuardNamespace) + wide(name);
  // No security attributes, not initially owned: the guard is the object's existence.
  HANDLE mutex = create(nullptr, FALSE, full.c_str());
  DWORD code = GetLastError();
  instanceGuard guard;
  if (mutex == nullptr) {
    // The mutex exists but this process may not open it: an instance that runs with more
    // rights (started as administrator) made it. It holds the guard all the same, and the
    // hand-off reaches it through the session file.
    if (code != ERROR_ACCESS_DENIED) return fail(systemText(code));
    guard.AlreadyExists = true;
    return guard;
  }
  guard.Handle = reinterpret_cast<std::intptr_t>(mutex);
  guard.AlreadyExists = code == ERROR_ALREADY_EXISTS;
  return guard;
}

}  // namespace glimro::platform
