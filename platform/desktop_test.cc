// The desktop as every system's file must give it in test builds: the test desktop in place
// of the browser and the error box. desktop_posix_test.cc and desktop_win32_test.cc have the
// real desktop of each system.
#include "platform/desktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/scratch_test_util.h"

namespace glimro::platform {
namespace {

using glimro::testing::envOverride;
using glimro::testing::readAll;
using glimro::testing::scratchFolder;
using glimro::testing::toPath;
using glimro::testing::writeAll;

TEST(TestDesktop, RecordsTheBrowserAndTheErrorBoxInsteadOfShowingThem) {
  scratchFolder desktop("テスト");
  scratchFolder runtime("runtime");
  envOverride set(std::string(kTestDesktopVariable), desktop.utf8());
  set.set("XDG_RUNTIME_DIR", runtime.utf8());
  const std::string url = "http://127.0.0.1:8080/" + std::string(64, 'a') + "/";
  ASSERT_TRUE(openBrowser(url).has_value());
  EXPECT_EQ(readAll(desktop.path() / "followed"), url);
  // What the browser was given: the URL itself, or a launch file that leads to it.
  const std::string opened = readAll(desktop.path() / "opened");
  if (opened != url) {
    EXPECT_TRUE(std::filesystem::exists(toPath(opened))) << opened;
    forgetBrowserLaunch(url);
    EXPECT_FALSE(std::filesystem::exists(toPath(opened))) << opened;
  }

  writeAll(desktop.path() / "browser-fails", "5");
  auto failed = openBrowser(url);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message, "標準ブラウザーの起動に失敗しました（5）");

  showError("一つ目");
  showError("二つ目");
  EXPECT_EQ(readAll(desktop.path() / "errors"), "一つ目\n二つ目\n");
}

}  // namespace
}  // namespace glimro::platform
