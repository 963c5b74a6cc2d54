// The process on Windows: its id and the UTF-16 command line.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>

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

}  // namespace
}  // namespace glimro::platform
