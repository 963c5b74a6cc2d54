/*
 * Tests the single-instance guard and the hand-off of a second launch, with the test itself
 * playing the running instance. A test holds the guard through acquireInstance, may write a
 * session file naming a canned server, and then calls handOff as the second launch would. The
 * outcome shows in the returned status, in the hold, and in the files that the test desktop leaves
 * in the fixture's folder.
 */
#include "app/instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/canned_server_test_util.h"
#include "platform/fake_system.h"
#include "platform/platform.h"
#include "platform/scratch_test_util.h"

namespace glimro::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using glimro::testing::cannedServer;
using glimro::testing::envOverride;
using glimro::testing::httpAnswer;
using glimro::testing::readAll;
using glimro::testing::scratchFolder;
using glimro::testing::writeAll;

// Stands in the session file and in the canned health answer alike, as the app field of both.
const std::string kIdentity = "glimro-character-dice-standalone-v1";
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Spelled out again because the text in instance.cc is local to that file; a change there needs
// the same change here.
const std::string kAlreadyRunning =
    "アプリはすでに起動しています。既存のブラウザー画面を確認してください。";

// Each test gets a folder, guards of its own where the system allows it, and the test
// desktop in place of the browser: it records what it was given in Dir/opened, the URL it
// ends up at in Dir/followed, and fails with the code in Dir/browser-fails when that file
// exists.
class Instance : public ::testing::Test {
 protected:
  // acquireInstance uses one fixed guard name, so this must run before a test takes the guard: a
  // copy of the program already running could otherwise hold it.
  void SetUp() override { platform::isolateGuards(Dir / "run"); }

  std::string sessionPath() const { return Dir / "session.json"; }
  // The URL goes into the JSON unescaped, so it must hold no quotes or backslashes.
  void writeSession(const std::string& url) const {
    writeAll(sessionPath(), "{\"app\":\"" + kIdentity + "\",\"url\":\"" + url + "\",\"pid\":1}");
  }
  // The tests count on a missing file reading as empty text, which is how they see that no browser
  // was opened.
  std::string followed() const { return readAll(Dir.path() / "followed"); }
  std::string opened() const { return readAll(Dir.path() / "opened"); }

  // Declared before Desktop, whose initializer reads this folder's path.
  scratchFolder Dir{"instance"};
  envOverride Desktop{std::string(platform::kTestDesktopVariable), Dir.utf8()};
};

TEST_F(Instance, TheGuardIsHeldByOneHolderAtATime) {
  auto first = acquireInstance(false);
  ASSERT_TRUE(first) << first.error().Message;
  EXPECT_TRUE(first->Acquired);

  auto second = acquireInstance(false);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->Acquired);
  // A hold that was not acquired still owns a guard object, so it too is released once.
  second->Release();

  first->Release();
  auto third = acquireInstance(false);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->Acquired) << "the guard must vanish with its holder";
  third->Release();
}

TEST_F(Instance, WithoutSingleInstanceNoGuardExists) {
  auto held = acquireInstance(false);
  ASSERT_TRUE(held && held->Acquired);
  auto free = acquireInstance(true);
  ASSERT_TRUE(free);
  EXPECT_TRUE(free->Acquired);
  free->Release();
  held->Release();
}

TEST_F(Instance, AGuardThatCannotBeMadeIsReportedWithTheSystemsText) {
  auto blocked = platform::blockGuard("GlimroDiceStandalone-v1");
  // Meets the same obstacle directly, to learn the system's text that acquireInstance must put
  // after its own prefix.
  auto direct = platform::createGuard("GlimroDiceStandalone-v1");
  ASSERT_FALSE(direct);
  auto got = acquireInstance(false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message, "起動状態の確認に失敗しました：" + direct.error().Message);
  EXPECT_FALSE(got.error().Cause);
}

TEST_F(Instance, HandOffSendsTheBrowserToTheLiveInstance) {
  // Held throughout, so that handOff cannot take the guard and become the running instance if a
  // look at the session fails.
  auto running = acquireInstance(false);
  ASSERT_TRUE(running && running->Acquired);
  cannedServer server(httpAnswer(200, "{\"app\":\"" + kIdentity + "\"}"));
  const std::string url = server.url("/" + kHex64 + "/");
  writeSession(url);

  struct {
    const char* Name;
    bool NoBrowser;
    int BrowserFails;  // 0: the browser opens
    std::optional<std::string> WantError;
    std::string WantOpened;
  } cases[] = {
      {"no browser: quiet success", true, 0, std::nullopt, ""},
      {"browser opened at the instance URL", false, 0, std::nullopt, url},
      {"browser error passed on unwrapped", false, 3, "標準ブラウザーの起動に失敗しました（3）",
       url},
  };
  for (const auto& c : cases) {
    // Clears the records of the case before, so that an old URL or failure code cannot decide this
    // one.
    fs::remove(Dir.path() / "opened");
    fs::remove(Dir.path() / "followed");
    fs::remove(Dir.path() / "browser-fails");
    if (c.BrowserFails != 0) writeAll(Dir.path() / "browser-fails", std::to_string(c.BrowserFails));
    int released = 0;
    instanceHold hold{[&] { ++released; }, false};

    auto got = handOff(c.NoBrowser, sessionPath(), hold);
    // Two layers: an empty optional would mean that this launch took over the guard, while the
    // status inside tells whether the hand-off itself worked.
    ASSERT_TRUE(got.has_value()) << c.Name << ": the launch must end here";
    EXPECT_EQ(released, 1) << c.Name;
    if (c.WantError) {
      ASSERT_FALSE(*got) << c.Name;
      EXPECT_EQ(got->error().Message, *c.WantError) << c.Name;
      EXPECT_FALSE(got->error().Cause) << c.Name;
    } else {
      EXPECT_TRUE(*got) << c.Name << ": " << got->error().Message;
    }
    // Compares the URL the desktop ended up at, since what it was given may be the path of a
    // launch file instead.
    EXPECT_EQ(followed(), c.WantOpened) << c.Name;
    // Given the URL itself, or a launch file that only this user may read, left for the
    // running instance to remove once the page has come.
    if (!opened().empty() && opened() != url) {
      EXPECT_TRUE(fs::exists(glimro::testing::toPath(opened()))) << c.Name << ": " << opened();
      if (platform::accessIsKept()) {
        EXPECT_EQ(platform::accessMode(opened()), 0600u) << c.Name;
      }
    }
    hold.Release();  // harmless: the hold is spent
  }
  // The space after activate=1 ends the request target, so nothing may follow the query.
  EXPECT_TRUE(server.lastRequest().starts_with("GET /" + kHex64 + "/health?activate=1 "));
  running->Release();
}

TEST_F(Instance, HandOffGivesUpWhenTheHolderCannotBeReached) {
  auto running = acquireInstance(false);
  ASSERT_TRUE(running && running->Acquired);
  {
    cannedServer gone("");
    writeSession(gone.url("/" + kHex64 + "/"));
  }  // the session names a port where nobody listens any more
  instanceHold hold{[] {}, false};
  // The guard stays held and no look succeeds, so this goes through all 25 attempts with their 100
  // ms pauses and takes at least 2.5 seconds.
  auto got = handOff(false, sessionPath(), hold);
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().Message, kAlreadyRunning);
  EXPECT_EQ(opened(), "");
  running->Release();
}

TEST_F(Instance, HandOffTakesOverOnceTheRunningInstanceHasGone) {
  auto running = acquireInstance(false);
  ASSERT_TRUE(running && running->Acquired);
  // Leaves after 300 ms, so the first looks find the guard taken and a later one gets it, well
  // before the 25 attempts run out. No session file is written, which leaves the guard as the only
  // way on.
  std::thread leaving([&] {
    std::this_thread::sleep_for(300ms);
    running->Release();
  });
  instanceHold hold{[] {}, false};
  auto got = handOff(false, sessionPath(), hold);
  // Joined before the checks, because destroying a thread that is still joinable ends the process.
  leaving.join();
  EXPECT_FALSE(got.has_value()) << "the launch must go on as the running instance";
  EXPECT_TRUE(hold.Acquired);

  auto other = acquireInstance(false);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->Acquired) << "the hand-off must keep the guard it took";
  other->Release();
  hold.Release();
  EXPECT_EQ(opened(), "");
}

}  // namespace
}  // namespace glimro::app
