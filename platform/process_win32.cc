// The process on Windows: the UTF-16 command line, the console, the environment, the id,
// the system's random source, the heap and thread priority.
#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/process.h"
#include "platform/system_win32.h"

namespace glimro::platform {

std::int64_t processId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

status secureRandom(std::span<std::byte> out) {
  while (!out.empty()) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 20));
    NTSTATUS rc = BCryptGenRandom(nullptr, reinterpret_cast<unsigned char*>(out.data()), n,
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (rc < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(rc));
      return fail(std::string("BCryptGenRandom: ") + code);
    }
    out = out.subspan(n);
  }
  return {};
}

std::vector<std::string> commandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  return args;
}

void reachConsole() {
  // A GUI program has no standard streams of its own unless they were redirected; then the
  // console it was started from, if any, takes them.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  SetStdHandle(STD_ERROR_HANDLE, console);
  if (HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE); out == nullptr || out == INVALID_HANDLE_VALUE)
    SetStdHandle(STD_OUTPUT_HANDLE, console);
}

void writeStandardError(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(err, &mode)) {
    // A console shows UTF-16 whatever its code page.
    const std::wstring w = wide(text);
    DWORD written = 0;
    WriteConsoleW(err, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    return;
  }
  // A pipe or a file gets the UTF-8 bytes.
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return;
    text.remove_prefix(written);
  }
}

std::optional<std::string> environmentValue(const std::string& name) {
  auto value = wideEnvironment(wide(name).c_str());
  if (!value) return std::nullopt;
  return narrow(*value);
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

void tuneMemory() {}

void raiseOpenFileLimit() {}

void lowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

void returnFreeMemory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace glimro::platform
