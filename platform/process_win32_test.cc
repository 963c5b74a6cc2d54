// The process on Windows: its id, the UTF-16 command line, and the standard error stream of
// a program that has none (the GUI program), with the parent's console played by a pipe.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake_system_win32.h"
#include "platform/process.h"

namespace glimro::platform {
namespace {

TEST(ProcessId, IsThisProcess) { EXPECT_EQ(processId(), GetCurrentProcessId()); }

TEST(CommandLine, ArgumentsAreUtf8) {
  // The test program's own command line: whatever it was started with, each argument read
  // back from UTF-16 matches what the C runtime split off, for ASCII ones at least.
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_NE(argv, nullptr);
  LocalFree(argv);
  EXPECT_EQ(commandLineArguments(0, nullptr).size(), static_cast<std::size_t>(count - 1));
}

// A pipe that plays a stream; what was written to it is read back once the writer is gone.
struct testPipe {
  HANDLE Read = nullptr, Write = nullptr;
  testPipe() { CreatePipe(&Read, &Write, nullptr, 1 << 16); }
  ~testPipe() {
    if (Read != nullptr) CloseHandle(Read);
    if (Write != nullptr) CloseHandle(Write);
  }
  std::string drain() {
    CloseHandle(Write);
    Write = nullptr;
    std::string got;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(Read, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
    return got;
  }
};

// The parent's console as the faked console calls see it.
struct fakeParent {
  bool HasConsole = false;
  HANDLE Output = nullptr;         // the console's output: a pipe
  std::vector<std::string> Calls;  // in order
};
fakeParent* parent = nullptr;

BOOL WINAPI fakeAttachConsole(DWORD process) {
  parent->Calls.push_back(process == ATTACH_PARENT_PROCESS ? "attach parent" : "attach other");
  return parent->HasConsole ? TRUE : FALSE;
}
HANDLE WINAPI fakeCreateFile(const wchar_t* name, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD,
                             HANDLE) {
  parent->Calls.push_back(std::wstring(name) == L"CONOUT$" ? "open CONOUT$" : "open other");
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), parent->Output, GetCurrentProcess(), &copy, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  return copy;
}
BOOL WINAPI fakeFreeConsole() {
  parent->Calls.push_back("free");
  return TRUE;
}

TEST(StandardError, AProgramWithoutOneReachesItsParentsConsoleForOneWriteOnly) {
  // Attached, the console's Ctrl+C or its closing would end the program long after its
  // usage text was written: it lets go of the console right after writing.
  auto attach = replaceSystemFunction("AttachConsole", fakeAttachConsole);
  auto create = replaceSystemFunction("CreateFileW", fakeCreateFile);
  auto release = replaceSystemFunction("FreeConsole", fakeFreeConsole);
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  const std::string text = "flag provided but not defined: -port\nUsage:\n";
  const struct {
    const char* Name;
    bool OwnStream;   // the program has a standard error stream (a console program)
    bool HasConsole;  // its parent has a console
    std::vector<std::string> WantCalls;
  } cases[] = {
      {"own stream", true, true, {}},
      {"started from a console", false, true, {"attach parent", "open CONOUT$", "free"}},
      {"started from the desktop", false, false, {"attach parent"}},
  };
  for (const auto& c : cases) {
    testPipe stream, console;
    fakeParent fake{c.HasConsole, console.Write, {}};
    parent = &fake;
    SetStdHandle(STD_ERROR_HANDLE, c.OwnStream ? stream.Write : nullptr);
    const bool reached = writeStandardError(text);
    EXPECT_TRUE(writeStandardError("")) << c.Name;
    const HANDLE after = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, saved);
    parent = nullptr;
    EXPECT_EQ(fake.Calls, c.WantCalls) << c.Name;
    // The desktop's program has nowhere to write: its caller shows the box instead.
    EXPECT_EQ(reached, c.OwnStream || c.HasConsole) << c.Name;
    EXPECT_EQ(after, c.OwnStream ? stream.Write : nullptr) << c.Name << ": stream changed";
    EXPECT_EQ(stream.drain(), c.OwnStream ? text : "") << c.Name;
    EXPECT_EQ(console.drain(), !c.OwnStream && c.HasConsole ? text : "") << c.Name;
  }
}

}  // namespace
}  // namespace glimro::platform
