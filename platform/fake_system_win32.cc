/*
 * Gives tests the same helpers on Windows, where access lists stand in for permission modes and
 * guards are named kernel objects instead of lock files. Open files, blocked guards and replaced
 * system functions last until the last copy of the returned shared_ptr is dropped.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <string>

#include "platform/fake_system.h"
#include "platform/fake_system_win32.h"
#include "platform/system_win32.h"

namespace glimro::platform {

void isolateGuards(const std::string&) {}

// Reduces the access list to a mode: 0600 (folder 0700) when its one entry allows the current
// user, otherwise 0666 (0777), also when the list can't be read. A file with two entries gives
// 0666; a missing path gives 0.
unsigned accessMode(const std::string& path) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const unsigned open = folder ? 0777 : 0666, closed = folder ? 0700 : 0600;

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return open;
  bool onlyUser = false;
  HANDLE token = nullptr;
  if (dacl != nullptr && dacl->AceCount == 1 &&
      OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    // Called without a buffer only to learn the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    void* ace = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        GetAce(dacl, 0, &ace)) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      onlyUser =
          allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
          EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    }
    CloseHandle(token);
  }
  // dacl and ace point into descriptor, so it is freed only after the comparison.
  LocalFree(descriptor);
  return onlyUser ? closed : open;
}

// False under Wine, whose ntdll exports wine_get_version; tests then skip their mode checks.
bool accessIsKept() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

bool makeNamedPipe(const std::string&) { return false; }

std::shared_ptr<void> holdOpen(const std::string& path) {
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<void>(file, [](void* h) { CloseHandle(h); });
}

std::shared_ptr<void> holdOpenUnshared(const std::string& path) {
  // Share mode 0: until the handle closes, others can't open the file to read, write or delete it.
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<void>(file, [](void* h) { CloseHandle(h); });
}

std::shared_ptr<void> blockGuard(const std::string& name) {
  // An object of another kind under the guard's name makes CreateMutexW fail.
  const std::wstring full = L"Local\\" + std::wstring(name.begin(), name.end());
  // Fails if a mutex already has this name, so block before the guard is taken.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, full.c_str());
  return std::shared_ptr<void>(event, [](void* h) {
    // The deleter runs even for the null of a failed CreateEventW.
    if (h != nullptr) CloseHandle(h);
  });
}

std::shared_ptr<void> replaceSystemFunction(const char* name, void* replacement) {
  setSystemFunction(name, replacement);
  // Copies name, since the caller's pointer may be gone by then. Dropping passes null, not an
  // earlier replacement, so two for one name don't nest.
  return std::shared_ptr<void>(
      nullptr, [name = std::string(name)](void*) { setSystemFunction(name.c_str(), nullptr); });
}

}  // namespace glimro::platform
