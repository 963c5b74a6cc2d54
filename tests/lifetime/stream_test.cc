// The page connection event stream over real loopback sockets: the bytes on the wire, the
// refusals, and the page detached when the peer goes away or the program stops.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/page_lifetime.h"
#include "web/application.h"
#include "web/gate.h"
#include "web/http/loopback_client_test_util.h"
#include "web/http/server.h"

namespace glimro::web {
namespace {

using namespace std::chrono_literals;
using clock = app::pageLifetime::clock;

// Every wait in these tests is bounded by this; none is expected to come near it.
constexpr auto kPatience = 10s;
const std::string kPrefix = "/" + std::string(64, 'c') + "/";
const std::string kClient = "0123456789abcdef0123456789abcdef";

using peer = glimro::testing::loopbackClient;

std::string eventsGet(const std::string& query, std::uint16_t port) {
  return "GET " + kPrefix + "events?" + query +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// The application's gate served on a loopback port, with a tracker of its own.
struct instance {
  explicit instance(serverSettings settings = {}, clock::duration window = 60s)
      : Pages(clock::now() + window),
        // The record outlives the server: the handler refers to it without owning it.
        Server(gateHandler(std::shared_ptr<const application>(std::shared_ptr<void>(), &App)), Stop,
               settings) {
    auto opened = listener::open();
    if (!opened) throw std::runtime_error(opened.error().Message);
    Listener = *opened;
    App.Origin = "http://" + Listener.address();
    App.Prefix = kPrefix;
    App.Quit = [] {};
    App.Pages = &Pages;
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
  ASSERT_TRUE(p.await("retry: 500\ndata: connected\n\n\r\n")) << p.Buffered;
  EXPECT_TRUE(p.Buffered.starts_with("HTTP/1.1 200 OK\r\n")) << p.Buffered;
  for (const char* header :
       {"\r\nContent-Type: text/event-stream; charset=utf-8\r\n", "\r\nX-Accel-Buffering: no\r\n",
        "\r\nCache-Control: no-store\r\n", "\r\nTransfer-Encoding: chunked\r\n"}) {
    EXPECT_NE(p.Buffered.find(header), std::string::npos) << header << " in " << p.Buffered;
  }
  EXPECT_TRUE(p.Buffered.ends_with("\r\n\r\n1c\r\nretry: 500\ndata: connected\n\n\r\n"))
      << p.Buffered;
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
  EXPECT_FALSE(p.closedByServer(600ms)) << "the stream was closed under a time limit";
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
  EXPECT_TRUE(a.closedByServer(kPatience)) << "the stream must end with the stop";
  EXPECT_TRUE(b.closedByServer(kPatience));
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
    ASSERT_TRUE(p.await(body)) << p.Buffered;
    EXPECT_TRUE(p.Buffered.starts_with("HTTP/1.1 400 ")) << p.Buffered;
    EXPECT_NE(p.Buffered.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << p.Buffered;
    EXPECT_TRUE(s.Pages.shouldStop(clock::now() + 1h)) << "nothing may be attached";
  }
  // A tracker that has decided to stop: 204 without a body.
  {
    instance s({}, 0s);
    ASSERT_TRUE(s.Pages.shouldStop(clock::now()));
    peer p(s.port());
    p.send(eventsGet("client=" + kClient, s.port()));
    ASSERT_TRUE(p.await("\r\n\r\n")) << p.Buffered;
    EXPECT_TRUE(p.Buffered.starts_with("HTTP/1.1 204 ")) << p.Buffered;
    EXPECT_TRUE(p.Buffered.ends_with("\r\n\r\n")) << p.Buffered;
    EXPECT_EQ(p.Buffered.find("event-stream"), std::string::npos) << p.Buffered;
  }
}

}  // namespace
}  // namespace glimro::web
