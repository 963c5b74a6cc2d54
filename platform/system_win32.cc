/*
 * Wraps Win32 calls so that the rest of the layer sees UTF-8 error texts and optional values. An
 * error code becomes text through FormatMessageW and narrow, and pathError builds on that. Lookups
 * of system functions consult a process-wide table of replacements first, which one mutex guards
 * for readers and writers alike.
 */
#include "platform/system_win32.h"

#include <map>
#include <mutex>

namespace glimro::platform {
namespace {

// The functions that tests have put in place of system ones, by name.
std::mutex replacementsLock;
// Callers hold replacementsLock. The transparent comparator lets find take a string_view without
// building a string.
std::map<std::string, void*, std::less<>>& replacements() {
  static std::map<std::string, void*, std::less<>> byName;
  return byName;
}

}  // namespace

std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer here, so it is freed with LocalFree once copied.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a line break, which would split the "op path: text" line.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

error pathError(std::string_view op, std::string_view path, DWORD code) {
  std::string text(op);
  text.append(" ").append(path).append(": ").append(systemText(code));
  return error(std::move(text));
}

std::optional<std::wstring> wideEnvironment(const wchar_t* name) {
  // Asked without a buffer, the call counts the terminator too: "abc" gives 4, and the second call
  // then gives 3. A variable set to nothing gives 1 and then 0, so it comes back as an empty
  // string, not as nullopt.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

void* systemFunction(HMODULE module, const char* name) {
  {
    std::lock_guard lock(replacementsLock);
    if (auto it = replacements().find(std::string_view(name)); it != replacements().end())
      return it->second;
  }
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

void setSystemFunction(const char* name, void* replacement) {
  std::lock_guard lock(replacementsLock);
  if (replacement == nullptr) {
    replacements().erase(std::string(name));
  } else {
    replacements()[name] = replacement;
  }
}

}  // namespace glimro::platform
