#include "app/instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/canned_server_test.h"
#include "platform/platform.h"

namespace glimro::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using glimro::testing::cannedServer;
using glimro::testing::httpAnswer;

const std::string kIdentity = "glimro-character-dice-standalone-v1";
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kAlreadyRunning =
    "アプリはすでに起動しています。既存のブラウザー画面を確認してください。";

// Each test gets a guard folder and a browser opener of its own: the opener records the
// URL it was given and exits with the status in Dir/opener-status.
class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "glimro-instance-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    Dir = tmpl;
    fs::create_directory(Dir / "run");
    fs::permissions(Dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(Dir / "bin");
    {
      std::ofstream opener(Dir / "bin/xdg-open");
      opener << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (Dir / "opened").string() << "'\n"
             << "exit $(cat '" << (Dir / "opener-status").string() << "' 2>/dev/null || echo 0)\n";
    }
    fs::permissions(Dir / "bin/xdg-open", fs::perms::owner_all, fs::perm_options::replace);
    SavedPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("XDG_RUNTIME_DIR", (Dir / "run").c_str(), 1);
    setenv("PATH", ((Dir / "bin").string() + ":" + SavedPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", SavedPath.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(Dir);
  }

  std::string sessionPath() const { return (Dir / "session.json").string(); }
  void writeSession(const std::string& url) const {
    std::ofstream(sessionPath()) << "{\"app\":\"" << kIdentity << "\",\"url\":\"" << url
                                 << "\",\"pid\":1}";
  }
  std::string opened() const {
    std::ifstream in(Dir / "opened");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path Dir;
  std::string SavedPath;
};

TEST_F(Instance, TheGuardIsHeldByOneHolderAtATime) {
  auto first = acquireInstance(false);
  ASSERT_TRUE(first) << first.error().Message;
  EXPECT_TRUE(first->acquired);

  auto second = acquireInstance(false);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->acquired);
  second->release();

  first->release();
  auto third = acquireInstance(false);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->acquired) << "the guard must vanish with its holder";
  third->release();
}

TEST_F(Instance, WithoutSingleInstanceNoGuardExists) {
  auto held = acquireInstance(false);
  ASSERT_TRUE(held && held->acquired);
  auto free = acquireInstance(true);
  ASSERT_TRUE(free);
  EXPECT_TRUE(free->acquired);
  free->release();
  held->release();
}

TEST_F(Instance, AGuardThatCannotBeMadeIsReportedWithTheSystemsText) {
  // A folder where the guard's file belongs makes opening it fail.
  fs::create_directory(Dir / "run/GlimroDiceStandalone-v1.lock");
  auto direct = platform::createGuard("GlimroDiceStandalone-v1");
  ASSERT_FALSE(direct);
  auto got = acquireInstance(false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message, "起動状態の確認に失敗しました：" + direct.error().Message);
  EXPECT_FALSE(got.error().Cause);
}

TEST_F(Instance, HandOffSendsTheBrowserToTheLiveInstance) {
  auto running = acquireInstance(false);
  ASSERT_TRUE(running && running->acquired);
  cannedServer server(httpAnswer(200, "{\"app\":\"" + kIdentity + "\"}"));
  const std::string url = server.url("/" + kHex64 + "/");
  writeSession(url);

  struct {
    const char* Name;
    bool NoBrowser;
    const char* OpenerStatus;
    std::optional<std::string> WantError;
    std::string WantOpened;
  } cases[] = {
      {"no browser: quiet success", true, "0", std::nullopt, ""},
      {"browser opened at the instance URL", false, "0", std::nullopt, url},
      {"browser error passed on unwrapped", false, "3", "標準ブラウザーの起動に失敗しました（3）",
       url},
  };
  for (const auto& c : cases) {
    fs::remove(Dir / "opened");
    std::ofstream(Dir / "opener-status") << c.OpenerStatus;
    int released = 0;
    instanceHold hold{[&] { ++released; }, false};

    auto got = handOff(c.NoBrowser, sessionPath(), hold);
    ASSERT_TRUE(got.has_value()) << c.Name << ": the launch must end here";
    EXPECT_EQ(released, 1) << c.Name;
    if (c.WantError) {
      ASSERT_FALSE(*got) << c.Name;
      EXPECT_EQ(got->error().Message, *c.WantError) << c.Name;
      EXPECT_FALSE(got->error().Cause) << c.Name;
    } else {
      EXPECT_TRUE(*got) << c.Name << ": " << got->error().Message;
    }
    EXPECT_EQ(opened(), c.WantOpened) << c.Name;
    hold.release();  // harmless: the hold is spent
  }
  EXPECT_TRUE(server.lastRequest().starts_with("GET /" + kHex64 + "/health?activate=1 "));
  running->release();
}

TEST_F(Instance, HandOffGivesUpWhenTheHolderCannotBeReached) {
  auto running = acquireInstance(false);
  ASSERT_TRUE(running && running->acquired);
  {
    cannedServer gone("");
    writeSession(gone.url("/" + kHex64 + "/"));
  }  // the session names a port where nobody listens any more
  instanceHold hold{[] {}, false};
  auto got = handOff(false, sessionPath(), hold);
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().Message, kAlreadyRunning);
  EXPECT_EQ(opened(), "");
  running->release();
}

TEST_F(Instance, HandOffTakesOverOnceTheRunningInstanceHasGone) {
  auto running = acquireInstance(false);
  ASSERT_TRUE(running && running->acquired);
  std::thread leaving([&] {
    std::this_thread::sleep_for(300ms);
    running->release();
  });
  instanceHold hold{[] {}, false};
  auto got = handOff(false, sessionPath(), hold);
  leaving.join();
  EXPECT_FALSE(got.has_value()) << "the launch must go on as the running instance";
  EXPECT_TRUE(hold.acquired);

  auto other = acquireInstance(false);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->acquired) << "the hand-off must keep the guard it took";
  other->release();
  hold.release();
  EXPECT_EQ(opened(), "");
}

}  // namespace
}  // namespace glimro::app
