#include "app/serve_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_system.h"
#include "platform/platform.h"
#include "platform/scratch_test_util.h"
#include "web/http/loopback_client_test_util.h"

namespace glimro::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using glimro::testing::envOverride;
using glimro::testing::readAll;
using glimro::testing::scratchFolder;
using glimro::testing::writeAll;

// Every wait here is bounded by this; none is expected to come near it.
constexpr auto kPatience = 10s;

// One request on a fresh loopback connection; the whole answer, or nullopt when the port
// does not answer.
std::optional<std::string> roundTrip(std::uint16_t port, const std::string& request) {
  glimro::testing::loopbackClient client(port);
  if (!client.Connected) return std::nullopt;
  client.send(request);
  client.closedByServer(5s);
  return client.Buffered;
}

std::string request(const std::string& method, const std::string& host, const std::string& path,
                    const std::string& body = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  if (method == "POST") {
    r +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return r + "\r\n" + body;
}

// A scratch folder with the test desktop in place of the browser: it records the URL it was
// given and fails with the given code.
class serveAppTest : public ::testing::Test {
 protected:
  void fakeBrowser(int failure) {
    fs::remove(Dir.path() / "browser-fails");
    if (failure != 0) writeAll(Dir.path() / "browser-fails", std::to_string(failure));
  }

  serveOptions options(bool noBrowser) {
    serveOptions o;
    o.NoBrowser = noBrowser;
    o.SessionFile = SessionFile;
    o.NoSingleInstance = true;
    o.Loaders.Load = [](const context&) -> result<sheet::snapshot> { return fail("offline"); };
    return o;
  }

  // The URL in the session file once it is there.
  std::optional<std::string> sessionURL() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    static const std::regex kURL(R"re("url":"(http://127\.0\.0\.1:[0-9]+/[a-f0-9]{64}/)")re");
    while (std::chrono::steady_clock::now() < until) {
      std::smatch m;
      std::string text = readAll(SessionFile);
      if (std::regex_search(text, m, kURL)) return m[1].str();
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Asks the instance at url to quit; the answer, or nothing without one.
  static std::optional<std::string> quitAt(const std::string& url) {
    std::smatch m;
    if (!std::regex_match(url, m, std::regex(R"(http://(127\.0\.0\.1:([0-9]+))(/.*/))")))
      return std::nullopt;
    return roundTrip(static_cast<std::uint16_t>(std::stoi(m[2])),
                     request("POST", m[1], std::string(m[3]) + "api/quit", "{}"));
  }

  // What the browser was given (the URL, or a launch file) once it was opened.
  std::string opened() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (readAll(Dir.path() / "followed").empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    return readAll(Dir.path() / "opened");
  }

  scratchFolder Dir{"serve-app"};
  envOverride Desktop{std::string(platform::kTestDesktopVariable), Dir.utf8()};
  // The launch files go to a private runtime folder of the test's own.
  scratchFolder Runtime{"serve-app-run"};
  envOverride RuntimeVariable{"XDG_RUNTIME_DIR", Runtime.utf8()};
  std::string SessionFile = Dir / "GlimroDice/session.json";
};

// A whole run: the session file names the instance that the browser was sent to, the gate
// answers there, the quit call stops the run, and nothing of it is left behind.
TEST_F(serveAppTest, RunsUntilQuitAndLeavesNothingBehind) {
  fakeBrowser(0);
  auto run = std::async(std::launch::async, [&] { return serveApp(options(false)); });
  auto url = sessionURL();
  ASSERT_TRUE(url) << "no session file: " << readAll(SessionFile);
  // The browser is opened after the session file is written, on the URL itself or on a
  // launch file that only this user may read.
  const std::string given = opened();
  EXPECT_EQ(readAll(Dir.path() / "followed"), *url) << "browser sent elsewhere";
  const bool launchFile = given != *url;
  if (launchFile) {
    EXPECT_TRUE(fs::exists(glimro::testing::toPath(given))) << given;
    if (platform::accessIsKept()) {
      EXPECT_EQ(platform::accessMode(given), 0600u);
    }
  }

  std::smatch m;
  ASSERT_TRUE(std::regex_match(*url, m, std::regex(R"(http://(127\.0\.0\.1:([0-9]+))(/.*/))")));
  const std::string host = m[1], prefix = m[3];
  const auto port = static_cast<std::uint16_t>(std::stoi(m[2]));

  auto health = roundTrip(port, request("GET", host, prefix + "health"));
  ASSERT_TRUE(health);
  EXPECT_TRUE(health->starts_with("HTTP/1.1 200 OK\r\n")) << *health;
  EXPECT_TRUE(health->ends_with("\r\n\r\n{\"app\":\"glimro-character-dice-standalone-v1\"}\n"));
  auto foreign =
      roundTrip(port, request("GET", "localhost:" + std::string(m[2]), prefix + "health"));
  ASSERT_TRUE(foreign);
  EXPECT_TRUE(foreign->starts_with("HTTP/1.1 403 Forbidden\r\n")) << *foreign;

  // The page connects: the launch file has served and goes.
  glimro::testing::loopbackClient page(port);
  ASSERT_TRUE(page.Connected);
  page.send("GET " + prefix + "events?client=" + std::string(32, 'c') +
            " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  EXPECT_TRUE(page.await("data: connected")) << page.Buffered;
  if (launchFile) {
    EXPECT_FALSE(fs::exists(glimro::testing::toPath(given))) << "launch file kept";
  }

  auto quit = roundTrip(port, request("POST", host, prefix + "api/quit", "{}"));
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->starts_with("HTTP/1.1 200 OK\r\n")) << *quit;
  ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
  auto outcome = run.get();
  EXPECT_TRUE(outcome) << outcome.error().Message;
  EXPECT_FALSE(fs::exists(SessionFile));
  EXPECT_EQ(roundTrip(port, request("GET", host, prefix + "health")), std::nullopt)
      << "still listening";
}

// A page that never came: the launch file goes at the stop.
TEST_F(serveAppTest, TheLaunchFileGoesAtTheStop) {
  fakeBrowser(0);
  auto run = std::async(std::launch::async, [&] { return serveApp(options(false)); });
  auto url = sessionURL();
  ASSERT_TRUE(url);
  const std::string given = opened();
  ASSERT_TRUE(quitAt(*url));
  ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(run.get());
  if (given != *url) {
    EXPECT_FALSE(fs::exists(glimro::testing::toPath(given))) << given;
  }
  EXPECT_TRUE(fs::is_empty(Runtime.path())) << "left in the runtime folder";
}

// A browser that cannot be opened ends the run with the wrapped message, the server closed
// and the session file gone.
TEST_F(serveAppTest, BrowserFailureEndsTheRun) {
  fakeBrowser(3);
  auto outcome = serveApp(options(false));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().Message,
            "ブラウザーを開けませんでした：標準ブラウザーの起動に失敗しました（3）");
  ASSERT_TRUE(outcome.error().Cause);
  EXPECT_EQ(outcome.error().Cause->Message, "標準ブラウザーの起動に失敗しました（3）");
  EXPECT_FALSE(fs::exists(SessionFile));
  std::smatch m;
  std::string opened = readAll(Dir.path() / "followed");
  ASSERT_TRUE(
      std::regex_match(opened, m, std::regex(R"(http://127\.0\.0\.1:([0-9]+)/[a-f0-9]{64}/)")))
      << opened;
  EXPECT_EQ(roundTrip(static_cast<std::uint16_t>(std::stoi(m[1])), "GET / HTTP/1.1\r\n\r\n"),
            std::nullopt)
      << "still listening";
}

// Each run makes a prefix of its own.
TEST_F(serveAppTest, EveryRunHasItsOwnPrefix) {
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto run = std::async(std::launch::async, [&] { return serveApp(options(true)); });
    auto url = sessionURL();
    ASSERT_TRUE(url);
    seen.push_back(*url);
    ASSERT_TRUE(quitAt(*url));
    ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(run.get());
  }
  EXPECT_NE(seen[0].substr(seen[0].size() - 66), seen[1].substr(seen[1].size() - 66));
}

// Concurrent calls act once, and none returns before the acting one has finished.
TEST(StopAction, ActsOnceAndLateCallersWait) {
  context stop;
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  auto action = makeStopAction(stop, [&] {
    ++runs;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::atomic<int> earlyReturns{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      action();
      if (!finished) ++earlyReturns;
    });
  }
  for (auto& t : callers) t.join();
  action();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(earlyReturns, 0);
  EXPECT_TRUE(stop.done());
}

}  // namespace
}  // namespace glimro::app
