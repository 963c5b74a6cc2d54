#include "web/http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "web/http/loopback_client_test_util.h"
#include "web/http/server_test_util.h"

namespace glimro::web {
namespace {

using namespace glimro::web::servertest;
using namespace std::chrono_literals;

// One request on a fresh connection: the answer, and whether the server then closes.
TEST(Server, AnswersAndFraming) {
  serving s(handling(echo, {{"X-Own", "yes"}}));
  struct row {
    std::string name;
    std::string request;
    std::string status;
    std::string body;  // "-" when not compared
    bool closes;
  };
  const std::string big(5000, 'x');
  const std::string full(kMaxBody, 'x');
  const std::vector<row> rows = {
      {"keep-alive", get("/p?q=1"), "HTTP/1.1 200 OK", "GET /p ?q=1 body=0", false},
      {"connection close", get("/p", "Connection: close\r\n"), "HTTP/1.1 200 OK", "-", true},
      {"http 1.0", "GET /p HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "-", true},
      {"http 1.0 keep-alive", "GET /p HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.1 200 OK", "-", false},
      {"head has no body", "HEAD /p HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 200 OK", "", false},
      {"body read", "POST /api HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 200 OK", "POST /api ? body=5", false},
      {"largest body", "POST /api HTTP/1.1\r\nHost: t\r\nContent-Length: 4096\r\n\r\n" + full,
       "HTTP/1.1 200 OK", "POST /api ? body=4096", false},
      {"declared body too large",
       "POST /api HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n" + big, "HTTP/1.1 200 OK",
       "POST /api ? body=0 too-large", true},
      {"chunked body too large",
       "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + big +
           "\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK", "POST /api ? body=0 too-large", true},
      {"chunked body",
       "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK", "POST /api ? body=3", false},
      // Bare LF line ends in a chunked body are malformed, as in a head, wherever they stand.
      {"chunked body, bare lf",
       "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\n0\n\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n", true},
      {"chunked body, bare lf after the data",
       "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "-", true},
      {"chunked body, bare lf in the last chunk",
       "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\n\n",
       "HTTP/1.1 400 Bad Request", "-", true},
      {"chunked body, bare lf after the trailers",
       "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: "
       "1\n\n",
       "HTTP/1.1 400 Bad Request", "-", true},
      {"chunk extension beyond the buffer",
       "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2;" +
           std::string(30000, 'e') + "\r\nab\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK", "POST /api ? body=0 too-large", true},
      {"trailers beyond the buffer",
       "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: " +
           std::string(30000, 't') + "\r\n\r\n",
       "HTTP/1.1 200 OK", "POST /api ? body=0 too-large", true},
      {"refused before its body",
       "POST /refuse HTTP/1.1\r\nHost: t\r\nContent-Length: 4000\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "Forbidden\n", true},
      {"unread body of a get", get("/p", "Content-Length: 5\r\n") + "hello", "HTTP/1.1 200 OK",
       "GET /p ? body=0", true},
      {"two hosts", get("/p", "Host: u\r\n"), "HTTP/1.1 400 Bad Request", "-", true},
      {"two origins", get("/p", "Origin: http://t\r\nOrigin: http://t\r\n"),
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n", true},
      {"two content types",
       "POST /api HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Type: "
       "text/plain\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request", "-", true},
      {"absolute target of this host", "GET http://t/p HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK", "GET /p ? body=0", false},
      {"absolute target of another host", "GET http://u/p HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "-", true},
      {"gzip coding", "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\nxyz",
       "HTTP/1.1 501 Not Implemented", "501 Not Implemented\n", true},
      {"gzip then chunked",
       "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "-", true},
      {"garbage", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request\n", true},
      {"broken escape", get("/%zz"), "HTTP/1.1 400 Bad Request", "400 Bad Request\n", true},
      {"two lengths",
       "POST /api HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400 Bad Request", "-", true},
      {"header too large", get("/p", "X-Big: " + std::string(20000, 'a') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n",
       true},
      {"request line too long", get("/" + std::string(20000, 'a')),
       "HTTP/1.1 431 Request Header Fields Too Large", "-", true},
      {"http 2", "GET /p HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", "-", true},
      {"http 2, bare lf", "GET /p HTTP/2.0\n\n", "HTTP/1.1 400 Bad Request", "-", true},
      // Bare LF line ends are malformed, not another version.
      {"bare lf", "GET /p HTTP/1.1\nHost: t\n\n", "HTTP/1.1 400 Bad Request", "400 Bad Request\n",
       true},
      {"bare lf, http 1.0", "GET /p HTTP/1.0\n\n", "HTTP/1.1 400 Bad Request", "-", true},
      {"bare lf after the request line", "GET /p HTTP/1.1\r\nHost: t\nX-A: b\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "-", true},
      {"cr alone ends the request line", "GET /p HTTP/1.1\rHost: t\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "-", true},
      {"handler throws", get("/throw"), "HTTP/1.1 500 Internal Server Error",
       "{\"error\":\"内部エラーが発生しました。\"}\n", false},
  };
  for (const auto& row : rows) {
    client c(s.port());
    ASSERT_TRUE(c.Connected) << row.name;
    c.send(row.request);
    auto got = c.response(kPatience, row.request.starts_with("HEAD"));
    ASSERT_TRUE(got) << row.name << ": no answer; got so far: " << c.Buffered;
    EXPECT_EQ(statusLine(*got), row.status) << row.name;
    if (row.body != "-") {
      EXPECT_EQ(bodyOf(*got), row.body) << row.name;
    }
    EXPECT_NE(got->find("Content-Length: "), std::string::npos) << row.name << ": " << *got;
    // Every answer carries the handler's header fields, the server's own answers included.
    EXPECT_NE(got->find("X-Own: yes\r\n"), std::string::npos) << row.name << ": " << *got;
    EXPECT_EQ(c.closedByServer(row.closes ? kPatience : 200ms), row.closes)
        << row.name << ": closed after the answer?";
  }
}

TEST(Server, KeepAliveAndPipelining) {
  serving s(echo);
  client c(s.port());
  c.send(get("/one"));
  auto first = c.response();
  ASSERT_TRUE(first);
  EXPECT_EQ(bodyOf(*first), "GET /one ? body=0");
  c.send(get("/two"));
  auto second = c.response();
  ASSERT_TRUE(second);
  EXPECT_EQ(bodyOf(*second), "GET /two ? body=0");

  // Two requests in one write are answered in order.
  c.send(get("/three") + get("/four"));
  auto third = c.response();
  auto fourth = c.response();
  ASSERT_TRUE(third && fourth) << c.Buffered;
  EXPECT_EQ(bodyOf(*third), "GET /three ? body=0");
  EXPECT_EQ(bodyOf(*fourth), "GET /four ? body=0");
  EXPECT_EQ(s.server.connections(), 1u);
}

TEST(Server, RequestInPieces) {
  // The server parses what it has buffered and waits for the rest wherever a piece ends: in
  // the request line, in a header field, between the header and the body, inside the body,
  // and in a chunk's size.
  serving s(echo);
  client c(s.port());
  const std::string plain = "POST /api HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello";
  const std::string chunked =
      "POST /api HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  const struct {
    std::string request;
    std::size_t cut;
  } rows[] = {{plain, 4},
              {plain, 20},
              {plain, plain.size() - 5},
              {plain, plain.size() - 2},
              {chunked, chunked.size() - 15},
              {chunked, chunked.size() - 9}};
  for (const auto& row : rows) {
    c.send(std::string_view(row.request).substr(0, row.cut));
    // Time for the server to take in the first piece on its own.
    std::this_thread::sleep_for(20ms);
    c.send(std::string_view(row.request).substr(row.cut));
    auto got = c.response();
    ASSERT_TRUE(got) << "cut at " << row.cut << ": " << c.Buffered;
    EXPECT_EQ(bodyOf(*got), "POST /api ? body=5") << "cut at " << row.cut;
  }
  EXPECT_EQ(s.server.connections(), 1u);
}

TEST(Server, ExpectContinue) {
  serving s(handling(echo, {{"X-Own", "yes"}}));
  client c(s.port());
  c.send("POST /api HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(c.await("HTTP/1.1 100 Continue\r\nX-Own: yes\r\n\r\n")) << c.Buffered;
  c.Buffered.clear();
  c.send("abc");
  auto got = c.response();
  ASSERT_TRUE(got);
  EXPECT_EQ(bodyOf(*got), "POST /api ? body=3");

  // A request refused from its header gets no 100 Continue, only its answer.
  client refused(s.port());
  refused.send(
      "POST /refuse HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  auto answer = refused.response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(statusLine(*answer), "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(refused.closedByServer());
}

// A reply that blocks on a thread of its own delays nobody else; its answer comes when it
// is done, on the same connection, with AfterSent run after it was written.
TEST(Server, WorkRunsAsideAndAfterSentFollows) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> afterSent{false};
  serving s([&](httpRequest& r) -> reply {
    if (r.Path != "/slow") return echo(r);
    reply out;
    out.Work = [released] {
      released.wait_for(kPatience);
      httpResponse done;
      done.Body = "slow done";
      return done;
    };
    out.AfterSent = [&] { afterSent = true; };
    return out;
  });
  client slow(s.port());
  slow.send(get("/slow"));
  for (int i = 0; i < 3; ++i) {
    client fast(s.port());
    fast.send(get("/fast"));
    auto got = fast.response();
    ASSERT_TRUE(got) << "fast request delayed by the slow one";
    EXPECT_EQ(bodyOf(*got), "GET /fast ? body=0");
  }
  EXPECT_FALSE(slow.response(50ms));
  EXPECT_FALSE(afterSent);
  release.set_value();
  auto got = slow.response();
  ASSERT_TRUE(got);
  EXPECT_EQ(bodyOf(*got), "slow done");
  EXPECT_TRUE(eventually([&] { return afterSent.load(); }));
  // The connection serves on afterwards.
  slow.send(get("/again"));
  auto again = slow.response();
  ASSERT_TRUE(again);
  EXPECT_EQ(bodyOf(*again), "GET /again ? body=0");
}

TEST(Server, WorkThatThrowsAnswers500) {
  serving s([](httpRequest&) {
    reply out;
    out.Work = []() -> httpResponse { throw std::runtime_error("download failed"); };
    return out;
  });
  client c(s.port());
  c.send(get("/x"));
  auto got = c.response();
  ASSERT_TRUE(got);
  EXPECT_EQ(statusLine(*got), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(bodyOf(*got), "{\"error\":\"内部エラーが発生しました。\"}\n");
}

// The request's context ends when its peer goes away, and the connection is released; also
// when the peer has sent so far ahead that the server no longer buffers what it sends.
TEST(Server, PeerGoneEndsTheRequestContext) {
  for (bool flood : {false, true}) {
    std::atomic<bool> started{false};
    std::promise<bool> ended;
    auto endedFuture = ended.get_future();
    serving s([&](httpRequest& r) {
      reply out;
      out.Work = [ctx = r.Context, &ended, &started] {
        started = true;
        ended.set_value(ctx.waitFor(kPatience));
        return httpResponse{};
      };
      return out;
    });
    {
      client c(s.port());
      c.send(get("/wait"));
      ASSERT_TRUE(eventually([&] { return started.load(); }));
      if (flood) c.send(std::string(64 * 1024, 'x'));
    }
    ASSERT_EQ(endedFuture.wait_for(kPatience), std::future_status::ready) << flood;
    EXPECT_TRUE(endedFuture.get()) << "context still open after the peer left; flood " << flood;
    EXPECT_TRUE(eventually([&] { return s.server.connections() == 0; }));
  }
}

TEST(Server, TimeLimits) {
  serverSettings quick;
  quick.ReadHeaderTimeout = 200ms;
  quick.WriteTimeout = 300ms;
  quick.IdleTimeout = 200ms;
  serving s(echo, quick);

  // A header that never ends, a connection that never speaks.
  client slowHeader(s.port());
  slowHeader.send("GET /p HTTP/1.1\r\nHost: t\r\n");
  client silent(s.port());
  // A body that never comes: the write limit covers reading it.
  client slowBody(s.port());
  slowBody.send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
  // An idle kept-alive connection.
  client idle(s.port());
  idle.send(get("/p"));
  ASSERT_TRUE(idle.response());

  EXPECT_TRUE(slowHeader.closedByServer());
  EXPECT_TRUE(silent.closedByServer());
  EXPECT_TRUE(slowBody.closedByServer());
  EXPECT_TRUE(idle.closedByServer());
  EXPECT_EQ(slowHeader.Buffered, "") << "a slow client is closed without an answer";
  EXPECT_TRUE(eventually([&] { return s.server.connections() == 0; }));

  // A header trickled byte by byte is bounded by the header limit as a whole.
  client trickle(s.port());
  bool closed = false;
  for (char ch : std::string("GET /p HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaa")) {
    trickle.send(std::string(1, ch));
    if (trickle.closedByServer(40ms)) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed || trickle.closedByServer());
}

// Waiting for the next request is bound by the idle limit, not by the header limit.
TEST(Server, IdleWaitIsNotAHeaderWait) {
  serverSettings settings;
  settings.ReadHeaderTimeout = 100ms;
  settings.IdleTimeout = 5s;
  serving s(echo, settings);
  client c(s.port());
  for (int i = 0; i < 3; ++i) {
    c.send(get("/p"));
    ASSERT_TRUE(c.response()) << "request " << i;
    EXPECT_FALSE(c.closedByServer(300ms)) << "closed while idle after request " << i;
  }
}

// An open stream: status and headers without a length, First at once, Tick every Period,
// OnEnd exactly once when the peer leaves.
TEST(Server, StreamsUntilThePeerLeaves) {
  std::atomic<int> ends{0};
  serving s([&](httpRequest&) {
    reply out;
    out.Response.set("Content-Type", "text/event-stream; charset=utf-8");
    out.Response.set("Content-Length", "99");
    out.Stream = eventStream{"first\n", "tick\n", 30ms, [&] { ++ends; }};
    return out;
  });
  {
    client c(s.port());
    c.send(get("/events"));
    ASSERT_TRUE(c.await("6\r\nfirst\n\r\n5\r\ntick\n\r\n5\r\ntick\n\r\n")) << c.Buffered;
    EXPECT_EQ(statusLine(c.Buffered), "HTTP/1.1 200 OK");
    EXPECT_NE(c.Buffered.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(c.Buffered.find("Content-Length"), std::string::npos);
    EXPECT_EQ(ends, 0);
  }
  EXPECT_TRUE(eventually([&] { return ends == 1; }));
  EXPECT_TRUE(eventually([&] { return s.server.connections() == 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ends, 1);
}

// The stop: streams and waiting requests end with their contexts, idle connections are
// closed, and the graceful shutdown finishes well within its limit.
TEST(Server, ShutdownEndsStreamsAndRequests) {
  context stop;
  std::atomic<int> ends{0};
  std::atomic<bool> workStarted{false};
  std::atomic<bool> workEnded{false};
  serving s(
      [&](httpRequest& r) {
        reply out;
        if (r.Path == "/events") {
          out.Stream = eventStream{"hi", "", 10s, [&] { ++ends; }};
        } else if (r.Path == "/wait") {
          out.Work = [ctx = r.Context, &workEnded, &workStarted] {
            workStarted = true;
            workEnded = ctx.waitFor(kPatience);
            return httpResponse{};
          };
        } else {
          return echo(r);
        }
        return out;
      },
      {}, stop);
  std::vector<std::unique_ptr<client>> streams;
  for (int i = 0; i < 5; ++i) {
    streams.push_back(std::make_unique<client>(s.port()));
    streams.back()->send(get("/events"));
    ASSERT_TRUE(streams.back()->await("2\r\nhi\r\n"));
  }
  client waiting(s.port());
  waiting.send(get("/wait"));
  client idle(s.port());
  idle.send(get("/p"));
  ASSERT_TRUE(idle.response());
  ASSERT_TRUE(eventually([&] { return s.server.connections() == 7; }));
  ASSERT_TRUE(eventually([&] { return workStarted.load(); }));

  stop.cancel();
  EXPECT_TRUE(s.server.shutdown(steady::now() + 3s));
  EXPECT_EQ(ends, 5);
  EXPECT_TRUE(workEnded);
  for (auto& c : streams) EXPECT_TRUE(c->closedByServer());
  EXPECT_TRUE(idle.closedByServer());
  ASSERT_EQ(s.outcome.wait_for(kPatience), std::future_status::ready);
  auto result = s.outcome.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(errorKind::serverClosed)) << result.error().Message;

  // Nobody is let in any more.
  client late(s.port());
  EXPECT_FALSE(late.Connected && late.response(300ms));
}

// Without the stop, a stream holds the shutdown until its deadline; close then ends it.
TEST(Server, CloseForcesWhatShutdownCannotEnd) {
  std::atomic<int> ends{0};
  serving s([&](httpRequest&) {
    reply out;
    out.Stream = eventStream{"hi", "", 10s, [&] { ++ends; }};
    return out;
  });
  client c(s.port());
  c.send(get("/events"));
  ASSERT_TRUE(c.await("hi"));
  auto done = s.server.shutdown(steady::now() + 200ms);
  EXPECT_FALSE(done);
  EXPECT_EQ(ends, 0);
  s.server.close();
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(c.closedByServer());
  ASSERT_EQ(s.outcome.wait_for(kPatience), std::future_status::ready);
  auto result = s.outcome.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(errorKind::serverClosed));
}

TEST(Server, ServeAfterCloseReportsClosed) {
  httpServer server(handling(echo), context());
  auto ln = listener::open();
  ASSERT_TRUE(ln);
  server.close();
  auto result = server.serve(*ln);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(errorKind::serverClosed));
  ln->close();
}

// Peers that leave at any point of a request, in order or with a reset, leave nothing behind,
// and a peer that resets before it is accepted does not stop the server.
TEST(Server, VanishingPeersAreReleased) {
  serving s([](httpRequest& r) {
    if (r.Path != "/slow") return echo(r);
    reply out;
    out.Work = [ctx = r.Context] {
      ctx.waitFor(kPatience);
      return httpResponse{};
    };
    return out;
  });
  const std::vector<std::string> starts = {
      "", "GET /p HTTP/1.1\r\nHo", get("/p"), get("/slow"),
      "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nab"};
  for (int round = 0; round < 40; ++round) {
    for (const auto& start : starts) {
      client c(s.port());
      c.send(start);
      if (round % 2 == 1) c.reset();
    }
  }
  // A burst of peers that reset before they are taken, with no good one in between.
  for (int i = 0; i < 100; ++i) {
    client c(s.port());
    c.send(get("/p"));
    c.reset();
  }
  // Accepted in order: once this one is answered, every earlier one has been taken in.
  client c(s.port());
  c.send(get("/after"));
  auto got = c.response();
  ASSERT_TRUE(got);
  EXPECT_EQ(bodyOf(*got), "GET /after ? body=0");
  EXPECT_TRUE(eventually([&] { return s.server.connections() == 1; }))
      << s.server.connections() << " connections left";
}

// Many idle connections cost nothing to the others and are closed by the shutdown.
TEST(Server, ManyIdleConnections) {
  constexpr int kIdle = 200;
  serving s(echo);
  std::vector<std::unique_ptr<client>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<client>(s.port()));
    ASSERT_TRUE(idle.back()->Connected);
    if (i % 2 == 0) {
      idle.back()->send(get("/p"));
      ASSERT_TRUE(idle.back()->response());
    }
  }
  client c(s.port());
  c.send(get("/still"));
  auto got = c.response();
  ASSERT_TRUE(got);
  EXPECT_EQ(bodyOf(*got), "GET /still ? body=0");
  EXPECT_TRUE(eventually([&] { return s.server.connections() == kIdle + 1; }));
  EXPECT_TRUE(s.server.shutdown(steady::now() + 3s));
  for (auto& one : idle) EXPECT_TRUE(one->closedByServer());
}

}  // namespace
}  // namespace glimro::web
