#include "app/serve_app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace glimro::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every wait here is bounded by this; none is expected to come near it.
constexpr auto kPatience = 10s;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One request on a fresh loopback connection; the whole answer, or nullopt when the port
// does not answer.
std::optional<std::string> roundTrip(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) > 0) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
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

// A scratch folder with a fake browser opener first on PATH that records its argument and
// exits with the given status.
class serveAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/serve-app-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Dir = pattern;
    fs::create_directories(Dir / "bin");
    SessionFile = (Dir / "GlimroDice" / "session.json").string();
    SavedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((Dir / "bin").string() + ":" + SavedPath).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", SavedPath.c_str(), 1);
    fs::remove_all(Dir);
  }

  void fakeBrowser(int exitStatus) {
    auto script = Dir / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (Dir / "opened").string()
                          << "'\nexit " << exitStatus << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  serveOptions options(bool noBrowser) {
    serveOptions o;
    o.NoBrowser = noBrowser;
    o.SessionFile = SessionFile;
    o.NoSingleInstance = true;
    o.Loaders.load = [](const context&) -> result<sheet::snapshot> { return fail("offline"); };
    return o;
  }

  // The URL in the session file once it is there.
  std::optional<std::string> sessionURL() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    static const std::regex kURL(R"re("url":"(http://127\.0\.0\.1:[0-9]+/[a-f0-9]{64}/)")re");
    while (std::chrono::steady_clock::now() < until) {
      std::smatch m;
      std::string text = readFile(SessionFile);
      if (std::regex_search(text, m, kURL)) return m[1].str();
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  fs::path Dir;
  std::string SessionFile;
  std::string SavedPath;
};

// A whole run: the session file names the instance that the browser was sent to, the gate
// answers there, the quit call stops the run, and nothing of it is left behind.
TEST_F(serveAppTest, RunsUntilQuitAndLeavesNothingBehind) {
  fakeBrowser(0);
  auto run = std::async(std::launch::async, [&] { return serveApp(options(false)); });
  auto url = sessionURL();
  ASSERT_TRUE(url) << "no session file: " << readFile(SessionFile);
  // The browser is opened after the session file is written.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (readFile(Dir / "opened").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(readFile(Dir / "opened"), *url) << "browser sent elsewhere";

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
  std::string opened = readFile(Dir / "opened");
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
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*url, m, std::regex(R"(http://(127\.0\.0\.1:([0-9]+))(/.*/))")));
    auto quit = roundTrip(static_cast<std::uint16_t>(std::stoi(m[2])),
                          request("POST", m[1], std::string(m[3]) + "api/quit", "{}"));
    ASSERT_TRUE(quit);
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
