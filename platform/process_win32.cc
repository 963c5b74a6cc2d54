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

void endProcessNow(int code) {
  // Not ExitProcess: that detaches every DLL, which may wait on a lock that a stopped thread
  // held.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // only if the process could not end itself
}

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

namespace {

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Whether the whole text was written.
bool writeTo(HANDLE out, std::string_view text) {
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    // A console shows UTF-16 whatever its code page.
    const std::wstring w = wide(text);
    DWORD written = 0;
    return WriteConsoleW(out, w.data(), static_cast<DWORD>(w.size()), &written, nullptr) &&
           written == w.size();
  }
  // A pipe or a file gets the UTF-8 bytes.
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return false;
    text.remove_prefix(written);
  }
  return true;
}

// The console of the process that started this one, for as long as this lives: attached
// when made and let go when dropped. A program that stayed attached would end with that
// console's Ctrl+C and with its window, whatever they were meant for. The console calls are
// looked up, so that tests can stand in for a parent's console.
class parentConsole {
 public:
  parentConsole() {
    using attachConsole = BOOL WINAPI(DWORD);
    using createFile =
        HANDLE WINAPI(const wchar_t*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE);
    auto attach = systemFunctionAs<attachConsole>(Kernel, "AttachConsole");
    auto create = systemFunctionAs<createFile>(Kernel, "CreateFileW");
    if (attach == nullptr || create == nullptr || !attach(ATTACH_PARENT_PROCESS)) return;
    Attached = true;
    Output = create(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  }
  parentConsole(const parentConsole&) = delete;
  parentConsole& operator=(const parentConsole&) = delete;
  ~parentConsole() {
    if (usable(Output)) CloseHandle(Output);
    using freeConsole = BOOL WINAPI();
    if (!Attached) return;
    if (auto let = systemFunctionAs<freeConsole>(Kernel, "FreeConsole")) let();
  }

  // The console's output, or INVALID_HANDLE_VALUE without a console.
  HANDLE output() const { return Output; }

 private:
  HMODULE Kernel = GetModuleHandleW(L"kernel32.dll");
  bool Attached = false;
  HANDLE Output = INVALID_HANDLE_VALUE;
};

}  // namespace

bool writeStandardError(std::string_view text) {
  if (text.empty()) return true;
  if (HANDLE err = GetStdHandle(STD_ERROR_HANDLE); usable(err) && writeTo(err, text)) return true;
  // No stream of its own (a GUI program, unless started with its output redirected): the
  // console it was started from, if any, for this text only.
  parentConsole console;
  return usable(console.output()) && writeTo(console.output(), text);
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
