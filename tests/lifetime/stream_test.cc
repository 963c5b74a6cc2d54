// The page connection event stream over real loopback sockets: the bytes on the wire, the
// refusals, and the page detached when the peer goes away or the program stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/page_lifetime.h"
#include "web/application.h"
#include "web/server.h"

namespace glimro::web {
namespace {

using namespace std::chrono_literals;
using clock = app::pageLifetime::clock;

// Every wait in these tests is bounded by this; none is expected to come near it.
constexpr auto kPatience = 10s;
const std::string kPrefix = "/" + std::string(64, 'c') + "/";
const std::string kClient = "0123456789abcdef0123456789abcdef";

// A blocking loopback client.
class peer {
 public:
  explicit peer(std::uint16_t port) {
    Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~peer() { close(); }
  void close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until the buffer holds text, or until the end of input when text is empty.
  bool await(std::string_view text, std::chrono::milliseconds limit = kPatience) {
    const auto until = clock::now() + limit;
    while (text.empty() || In.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
      pollfd p{Fd, POLLIN, 0};
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      ssize_t n = ::recv(Fd, chunk, sizeof chunk, 0);
      if (n <= 0) return text.empty();
      In.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }
  std::string In;

 private:
  int Fd = -1;
};

std::string eventsGet(const std::string& query, std::uint16_t port) {
  return "GET " + kPrefix + "events?" + query +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// The application's gate served on a loopback port, with a tracker of its own.
struct instance {
  explicit instance(serverSettings settings = {}, clock::duration window = 60s)
      : Pages(clock::now() + window),
        Server([this](httpRequest& r) { return App.handler(r); }, Stop, settings) {
    auto opened = listener::open();
    if (!opened) throw std::runtime_error(opened.error().Message);
    Listener = *opened;
    App.origin = "http://" + Listener.address();
    App.prefix = kPrefix;
    App.quit = [] {};
    App.pages = &Pages;
    Served = std::async(std::launch::async, [this] { return Server.serve(Listener); });
  }
  ~instance() {
    Server.close();
    Served.wait();
  }
  std::uint16_t port() const { return Listener.port(); }

  // True once no page is attached; it asks the tracker whether to stop, so it comes last.
  bool detachedWithin(std::chrono::milliseconds limit) {
    const auto until = clock::now() + limit;
    while (!Pages.shouldStop(clock::now() + 1h)) {
      if (clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  app::pageLifetime Pages;
  application App;
  context Stop;
  httpServer Server;
  listener Listener;
  std::future<status> Served;
};

TEST(EventStream, GreetsAtOnceAndDetachesWhenThePeerGoesAway) {
  instance s;
  peer p(s.port());
  p.send(eventsGet("client=" + kClient, s.port()));
  ASSERT_TRUE(p.await("retry: 500\ndata: connected\n\n\r\n")) << p.In;
  EXPECT_TRUE(p.In.starts_with("HTTP/1.1 200 OK\r\n")) << p.In;
  for (const char* header :
       {"\r\nContent-Type: text/event-stream; charset=utf-8\r\n", "\r\nX-Accel-Buffering: no\r\n",
        "\r\nCache-Control: no-store\r\n", "\r\nTransfer-Encoding: chunked\r\n"}) {
    EXPECT_NE(p.In.find(header), std::string::npos) << header << " in " << p.In;
  }
  EXPECT_TRUE(p.In.ends_with("\r\n\r\n1c\r\nretry: 500\ndata: connected\n\n\r\n")) << p.In;
  EXPECT_FALSE(s.Pages.shouldStop(clock::now() + 1h)) << "the open stream must count";

  p.close();
  EXPECT_TRUE(s.detachedWithin(kPatience));
}

TEST(EventStream, OutlivesTheWriteAndIdleLimits) {
  serverSettings quick;
  quick.WriteTimeout = 150ms;
  quick.IdleTimeout = 150ms;
  instance s(quick);
  peer p(s.port());
  p.send(eventsGet("client=" + kClient, s.port()));
  ASSERT_TRUE(p.await("data: connected\n\n"));
  EXPECT_FALSE(p.await("", 600ms)) << "the stream was closed under a time limit";
  EXPECT_FALSE(s.Pages.shouldStop(clock::now() + 1h));
}

TEST(EventStream, TheProgramStoppingEndsTheStreamAndDetaches) {
  instance s;
  peer a(s.port());
  peer b(s.port());
  a.send(eventsGet("client=" + kClient, s.port()));
  b.send(eventsGet("client=ffffffffffffffffffffffffffffffff", s.port()));
  ASSERT_TRUE(a.await("data: connected\n\n"));
  ASSERT_TRUE(b.await("data: connected\n\n"));

  s.Stop.cancel();
  EXPECT_TRUE(a.await("", kPatience)) << "the stream must end with the stop";
  EXPECT_TRUE(b.await("", kPatience));
  EXPECT_TRUE(s.detachedWithin(kPatience));
  EXPECT_TRUE(s.Server.shutdown(clock::now() + 3s)) << "no stream may hold the shutdown";
}

TEST(EventStream, RefusalsOnTheWire) {
  // A bad client id: 400 with the JSON error, nothing attached.
  {
    instance s;
    peer p(s.port());
    p.send(eventsGet("client=" + kClient.substr(1), s.port()));
    const std::string body = "{\"error\":\"画面の接続情報が正しくありません。\"}\n";
    ASSERT_TRUE(p.await(body)) << p.In;
    EXPECT_TRUE(p.In.starts_with("HTTP/1.1 400 ")) << p.In;
    EXPECT_NE(p.In.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << p.In;
    EXPECT_TRUE(s.Pages.shouldStop(clock::now() + 1h)) << "nothing may be attached";
  }
  // A tracker that has decided to stop: 204 without a body.
  {
    instance s({}, 0s);
    ASSERT_TRUE(s.Pages.shouldStop(clock::now()));
    peer p(s.port());
    p.send(eventsGet("client=" + kClient, s.port()));
    ASSERT_TRUE(p.await("\r\n\r\n")) << p.In;
    EXPECT_TRUE(p.In.starts_with("HTTP/1.1 204 ")) << p.In;
    EXPECT_TRUE(p.In.ends_with("\r\n\r\n")) << p.In;
    EXPECT_EQ(p.In.find("event-stream"), std::string::npos) << p.In;
  }
}

}  // namespace
}  // namespace glimro::web
