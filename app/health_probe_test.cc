/*
 * Runs probeGet against a loopback server that sends fixed bytes, and checks the status, the
 * trimmed body or the failure that comes back. The probe blocks the test's thread while the canned
 * server answers from its own. Tables hold the cases that share the same checks.
 */
#include "app/health_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/canned_server_test_util.h"

namespace glimro::app {
namespace {

using namespace std::chrono_literals;
using glimro::testing::cannedServer;
using glimro::testing::httpAnswer;

// Must stay well below the 1500 ms delay of the late answer; the 1400 ms bound on the elapsed time
// is this limit plus one second.
constexpr auto kLimit = 400ms;

TEST(ProbeGet, ReadsStatusAndTheFirstBytesOfTheBody) {
  const std::string big(3000, 'x');
  struct {
    const char* Name;
    std::string Answer;
    // With 7, the chunks "abcde" and "fghij" are joined and cut to "abcdefg"; with 1024, the
    // 3000-byte body keeps its first 1024 bytes.
    std::size_t MaxBody;
    int WantStatus;
    std::string WantBody;
  } cases[] = {
      {"content length", httpAnswer(200, "{\"app\":\"a\"}\n"), 1024, 200, "{\"app\":\"a\"}\n"},
      {"error status", httpAnswer(503, "{\"error\":\"e\"}"), 1024, 503, "{\"error\":\"e\"}"},
      {"redirect is the answer", httpAnswer(302, "", "Location: http://127.0.0.1:1/elsewhere\r\n"),
       1024, 302, ""},
      {"body cut at the limit", httpAnswer(200, big), 1024, 200, big.substr(0, 1024)},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n4\r\n{\"a\"\r\n3;x=y\r\n:1}\r\n0\r\n\r\n",
       1024, 200, "{\"a\":1}"},
      {"chunked cut at the limit",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n5\r\nabcde\r\n5\r\nfghij\r\n0\r\n\r\n",
       7, 200, "abcdefg"},
      {"closed without length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", 1024, 200,
       "hello"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 1024, 204, ""},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n{}", 1024, 200, "{}"},
  };
  for (const auto& c : cases) {
    cannedServer server(c.Answer);
    auto got = probeGet(server.url("/p/health?activate=1"), kLimit, c.MaxBody);
    ASSERT_TRUE(got.has_value()) << c.Name << ": " << got.error().Message;
    EXPECT_EQ(got->Status, c.WantStatus) << c.Name;
    EXPECT_EQ(got->Body, c.WantBody) << c.Name;
  }
}

TEST(ProbeGet, SendsAGetForTheTargetToTheInstanceHost) {
  cannedServer server(httpAnswer(200, "{}"));
  // The server stores the request before it writes its answer, so after a successful probe
  // lastRequest is already filled.
  ASSERT_TRUE(probeGet(server.url("/abc/health?activate=1"), kLimit, 1024));
  std::string want =
      "GET /abc/health?activate=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\n";
  EXPECT_TRUE(server.lastRequest().starts_with(want)) << server.lastRequest();
}

TEST(ProbeGet, FailsWithinTheLimit) {
  struct {
    const char* Name;
    std::string Answer;
    // Hold is essential where 10 bytes are announced and 2 sent: if the server closed instead,
    // probeGet would take the body as cut short and return it as a success.
    glimro::testing::cannedOptions Opts;
  } cases[] = {
      {"answer too late", httpAnswer(200, "{}"), {.Delay = 1500ms}},
      {"body never ends", httpAnswer(200, "{}") + "", {.Hold = true}},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", {}},
      {"header cut short", "HTTP/1.1 200 OK\r\nContent-", {}},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", {}},
  };
  // "body never ends": the answer announces more bytes than it sends and keeps the line open.
  cases[1].Answer = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}";
  for (const auto& c : cases) {
    cannedServer server(c.Answer, c.Opts);
    auto started = std::chrono::steady_clock::now();
    auto got = probeGet(server.url("/p/health"), kLimit, 1024);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(got.has_value()) << c.Name << ": status " << got->Status;
    // Not a speed check: a probe that outlives its limit by a second has no limit at all.
    EXPECT_LT(took, 1400ms) << c.Name;
  }
}

TEST(ProbeGet, RefusesWhatIsNotTheLoopbackAndFailsWhenNobodyListens) {
  for (const char* url :
       {"http://localhost:8080/x", "http://127.0.0.10:80/x", "https://127.0.0.1:80/x",
        "http://127.0.0.1:70000/x", "http://127.0.0.1:0/x", "http://127.0.0.1:80"}) {
    EXPECT_FALSE(probeGet(url, kLimit, 1024).has_value()) << url;
  }
  unsigned short closedPort;
  {
    // Borrows a port picked by the system; the end of the block closes the listener, so the
    // connect below finds nobody there.
    cannedServer gone("");
    closedPort = gone.port();
  }
  EXPECT_FALSE(probeGet("http://127.0.0.1:" + std::to_string(closedPort) + "/x", kLimit, 1024));
}

}  // namespace
}  // namespace glimro::app
