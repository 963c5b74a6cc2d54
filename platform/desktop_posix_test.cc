// The desktop on POSIX as the shipped programs have it, without the test desktop: the opener
// and the dialog program, started with what they need and nothing of ours.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/posix_test_util.h"
#include "platform/scratch_test_util.h"

namespace glimro::platform {
namespace {

namespace fs = std::filesystem;
using glimro::testing::envOverride;
using glimro::testing::readAll;
using glimro::testing::scratchFolder;

// A folder on PATH with fake helper programs that record their arguments.
class fakePrograms {
 public:
  explicit fakePrograms(bool withPrograms = true) {
    const std::string record = Dir / "record";
    if (withPrograms) {
      // The signal lines let a test see what the program inherited.
      std::string body = "printf '%s\\0' \"$@\" > '" + record +
                         "'\ngrep -E '^Sig(Blk|Ign):' /proc/self/status > '" + record +
                         ".status'\nexit ${FAKE_EXIT:-0}\n";
      writeScript(Dir / "xdg-open", body);
      writeScript(Dir / "open", body);
      writeScript(Dir / "zenity", body);
    }
    Env.set("PATH", Dir.utf8() + ":/usr/bin:/bin");
    // The launch files go to a private runtime folder of the test's own.
    Env.set("XDG_RUNTIME_DIR", Runtime.utf8());
  }
  std::vector<std::string> args() const { return recordedArgs(Dir / "record"); }
  bool ran() const { return fs::exists(Dir / "record"); }
  // The hexadecimal mask of a /proc status line such as "SigBlk:".
  unsigned long long mask(std::string_view key) const {
    std::istringstream in(readAll(Dir / "record.status"));
    std::string k, v;
    while (in >> k >> v)
      if (k == key) return std::stoull(v, nullptr, 16);
    return ~0ull;
  }
  envOverride Env;
  scratchFolder Dir;
  scratchFolder Runtime{"runtime"};
};

// The URL never stands on a command line, where every local user may read it: the opener
// gets one argument, a launch file that only the user may read, which leads to the URL.
TEST(OpenBrowser, StartsTheOpenerOnAPrivateLaunchFile) {
  fakePrograms fake;
  fake.Env.set("FAKE_EXIT", "0");
  const std::string url = "http://127.0.0.1:1/a b;touch pwned$(touch pwned)'\"<&>";
  const std::string escaped =
      "http://127.0.0.1:1/a b;touch pwned$(touch pwned)&#39;&quot;&lt;&amp;&gt;";
  auto got = openBrowser(url);
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  auto args = fake.args();
  ASSERT_EQ(args.size(), 1u);
  const std::string file = args[0];
  EXPECT_EQ(fs::path(file).parent_path(), fake.Runtime.path()) << file;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
  EXPECT_EQ(modeOf(file), 0600u);
  const std::string page = readAll(file);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<a id=\"go\" href=\"" + escaped + "\">"), std::string::npos) << page;
  EXPECT_EQ(page.find(url), std::string::npos) << "unescaped: " << page;
  EXPECT_FALSE(fs::exists("pwned"));

  // Forgetting another instance's launch leaves this one; forgetting this one removes it.
  forgetBrowserLaunch("http://127.0.0.1:2/");
  EXPECT_TRUE(fs::exists(file));
  forgetBrowserLaunch(url);
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

TEST(OpenBrowser, FailuresCarryTheCode) {
  struct testCase {
    const char* name;
    bool installed;
    const char* exitCode;
    const char* want;
  };
  const testCase cases[] = {
      {"opener fails", true, "3", "標準ブラウザーの起動に失敗しました（3）"},
      {"no opener on PATH", false, "0", "標準ブラウザーの起動に失敗しました（2）"},
  };
  for (const auto& c : cases) {
    fakePrograms fake(c.installed);
    fake.Env.set("PATH", fake.Dir.utf8());  // nothing else to find
    fake.Env.set("FAKE_EXIT", c.exitCode);
    auto got = openBrowser("http://127.0.0.1:1/");
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Message, c.want) << c.name;
  }
}

TEST(OpenBrowser, OpenerGetsAFreshSignalState) {
  fakePrograms fake;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  // A started program inherits the blocked mask and ignored signals of its parent, so both are set
  // here to show that openBrowser resets them for the opener.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto oldPipe = signal(SIGPIPE, SIG_IGN);
  auto got = openBrowser("http://127.0.0.1:1/");
  // Restored before the assertions, because a failing ASSERT_TRUE leaves the test at once and
  // would leak this state into later tests.
  signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  ASSERT_TRUE(got.has_value()) << got.error().Message;
  // Bit n - 1 of a mask stands for signal n: SIGINT (2) gives 0x2 and SIGTERM (15) gives 0x4000,
  // together 0x4002.
  const auto interrupts = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  EXPECT_EQ(fake.mask("SigBlk:") & interrupts, 0u) << "interrupts left blocked";
  EXPECT_EQ(fake.mask("SigIgn:") & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE left ignored";
}

TEST(ShowError, WritesTheLineAndShowsTheBoxWhenThereIsADisplay) {
  const std::string message = "起動状態の確認に失敗しました：<b>&amp;</b>";
  struct testCase {
    const char* name;
    std::optional<std::string> display, wayland;
    bool installed, wantBox;
  };
  const testCase cases[] = {
      {"no display", std::nullopt, std::nullopt, true, false},
      {"empty display", "", "", true, false},
      {"x11", ":99", std::nullopt, true, true},
      {"wayland", std::nullopt, "wayland-9", true, true},
      {"display without the dialog program", ":99", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    fakePrograms fake(c.installed);
    fake.Env.set("PATH", fake.Dir.utf8());
    fake.Env.set("DISPLAY", c.display);
    fake.Env.set("WAYLAND_DISPLAY", c.wayland);
    ::testing::internal::CaptureStderr();
    showError(message);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), message + "\n") << c.name;
    if (c.wantBox) {
      EXPECT_EQ(fake.args(),
                (std::vector<std::string>{"--error", "--no-markup",
                                          "--title=テイマーとペルキア検索", "--text=" + message}))
          << c.name;
    } else {
      EXPECT_FALSE(fake.ran()) << c.name;
    }
  }
}

// Whatever the environment says, the browser and the box are the real ones.
TEST(ShippedDesktop, IgnoresTheTestDesktopVariable) {
  fakePrograms fake;
  scratchFolder desktop;
  fake.Env.set(std::string(kTestDesktopVariable), desktop.utf8());
  fake.Env.set("DISPLAY", ":99");
  const std::string url = "http://127.0.0.1:1/";
  auto got = openBrowser(url);
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  ASSERT_EQ(fake.args().size(), 1u);
  EXPECT_TRUE(fake.args()[0].starts_with(fake.Runtime.utf8() + "/")) << fake.args()[0];

  ::testing::internal::CaptureStderr();
  showError("失敗");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "失敗\n");
  EXPECT_EQ(fake.args().back(), "--text=失敗");
  EXPECT_TRUE(fs::is_empty(desktop.path())) << "the test desktop was used";
}

}  // namespace
}  // namespace glimro::platform
