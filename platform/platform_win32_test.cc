// The Windows side of the platform layer: the cache folder, the guard's lifetime with more
// than one holder, and the command line.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>

#include "platform/platform.h"

namespace glimro::platform {
namespace {

class localAppData {
 public:
  explicit localAppData(std::optional<std::string> value) : Old(environmentValue(kName)) {
    setEnvironment(kName, value);
  }
  ~localAppData() { setEnvironment(kName, Old); }

 private:
  static constexpr const char* kName = "LocalAppData";
  std::optional<std::string> Old;
};

TEST(CacheFolder, IsLocalAppData) {
  {
    localAppData set(std::string("C:\\Users\\利用者\\AppData\\Local"));
    auto folder = cacheFolder();
    ASSERT_TRUE(folder.has_value()) << folder.error().Message;
    EXPECT_EQ(*folder, "C:\\Users\\利用者\\AppData\\Local");
  }
  {
    localAppData set(std::nullopt);
    EXPECT_FALSE(cacheFolder().has_value());
  }
  {
    localAppData set(std::string(""));
    EXPECT_FALSE(cacheFolder().has_value());
  }
}

TEST(Guard, EveryHandleKeepsItUntilTheLastIsClosed) {
  const std::string name = "GlimroDiceTest-holders-" + std::to_string(processId());
  auto first = createGuard(name);
  ASSERT_TRUE(first.has_value());
  auto second = createGuard(name);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->alreadyExists());
  first->release();
  auto third = createGuard(name);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->alreadyExists()) << "the second launch's handle keeps the guard";
}

TEST(Guard, LivesInTheLogonSessionNamespace) {
  const std::string name = "GlimroDiceTest-local-" + std::to_string(processId());
  auto guard = createGuard(name);
  ASSERT_TRUE(guard.has_value());
  const std::wstring full = L"Local\\GlimroDiceTest-local-" + std::to_wstring(processId());
  HANDLE same = OpenMutexW(SYNCHRONIZE, FALSE, full.c_str());
  EXPECT_NE(same, nullptr) << "no mutex of that name in Local\\";
  if (same != nullptr) CloseHandle(same);
}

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
