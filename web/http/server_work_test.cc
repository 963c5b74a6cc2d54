// The server's workers: a bounded pool and queue, calls refused or dropped when nobody can
// or will take their answer, and a close that waits for every worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "web/http/server.h"
#include "web/http/server_test_util.h"

namespace glimro::web {
namespace {

using namespace glimro::web::servertest;
using namespace std::chrono_literals;

// Work runs on a bounded pool: a call that finds the queue full is refused at once with a
// JSON answer, a queued call whose peer has left never starts, and other requests are
// answered while every worker is busy.
TEST(Server, WorkPoolIsBounded) {
  serverSettings settings;
  settings.Workers = 1;
  settings.QueueLimit = 1;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<bool> queuedRan{false};
  std::promise<context> queuedContext;
  serving s(handling(
                [&](httpRequest& r) -> reply {
                  reply out;
                  if (r.Path == "/block") {
                    out.Work = [released, &started] {
                      ++started;
                      released.wait_for(kPatience);
                      httpResponse done;
                      done.Body = "block done";
                      return done;
                    };
                  } else if (r.Path == "/queued") {
                    queuedContext.set_value(r.Context);
                    out.Work = [&queuedRan] {
                      queuedRan = true;
                      return httpResponse{};
                    };
                  } else if (r.Path == "/work") {
                    out.Work = [] {
                      httpResponse done;
                      done.Body = "work done";
                      return done;
                    };
                  } else {
                    return echo(r);
                  }
                  return out;
                },
                {{"X-Own", "yes"}}),
            settings);
  client blocker(s.port());
  blocker.send(get("/block"));
  ASSERT_TRUE(eventually([&] { return started == 1; }));
  auto queued = std::make_unique<client>(s.port());
  queued->send(get("/queued"));
  ASSERT_TRUE(eventually([&] { return s.server.queuedWork() == 1; }));
  client extra(s.port());
  extra.send(get("/work"));
  auto refusal = extra.response();
  ASSERT_TRUE(refusal) << "a call beyond the queue must be answered";
  EXPECT_EQ(statusLine(*refusal), "HTTP/1.1 503 Service Unavailable");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(bodyOf(*refusal),
            "{\"error\":\"ただいま混み合っています。しばらく待ってからもう一度お試しください。\"}"
            "\n");
  EXPECT_NE(refusal->find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(refusal->find("X-Own: yes\r\n"), std::string::npos);

  // Requests without work are answered while the worker is busy.
  client fast(s.port());
  fast.send(get("/fast"));
  ASSERT_TRUE(fast.response());

  queued.reset();  // its peer leaves while it waits
  EXPECT_TRUE(queuedContext.get_future().get().waitFor(kPatience));
  release.set_value();
  auto done = blocker.response();
  ASSERT_TRUE(done);
  EXPECT_EQ(bodyOf(*done), "block done");
  // The worker takes the abandoned call off the queue, and drops it.
  ASSERT_TRUE(eventually([&] { return s.server.queuedWork() == 0; }));
  client after(s.port());
  after.send(get("/work"));
  auto got = after.response();
  ASSERT_TRUE(got);
  EXPECT_EQ(bodyOf(*got), "work done");
  EXPECT_FALSE(queuedRan) << "a call whose peer left was started";
}

// Work still queued when the write limit comes is answered 503 and never started; the
// caller is not cut off without a word.
TEST(Server, QueuedPastTheWriteLimitIsAnswered) {
  serverSettings settings;
  settings.Workers = 1;
  settings.QueueLimit = 1;
  settings.WriteTimeout = 300ms;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  serving s(
      [&](httpRequest& r) {
        reply out;
        const bool blocks = r.Path == "/block";
        out.Work = [released, blocks, &started] {
          ++started;
          if (blocks) released.wait_for(kPatience);
          return httpResponse{};
        };
        return out;
      },
      settings);
  client blocker(s.port());
  blocker.send(get("/block"));
  ASSERT_TRUE(eventually([&] { return started == 1; }));
  client queued(s.port());
  queued.send(get("/queued"));
  auto got = queued.response();
  ASSERT_TRUE(got) << "cut off without an answer";
  EXPECT_EQ(statusLine(*got), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(queued.closedByServer());
  release.set_value();
  EXPECT_TRUE(eventually([&] { return s.server.queuedWork() == 0; }));
  EXPECT_EQ(started, 1) << "work answered for at the limit was started";
}

// close() returns only once every worker has ended; queued work never starts.
TEST(Server, CloseWaitsForWorkers) {
  serverSettings settings;
  settings.Workers = 1;
  settings.QueueLimit = 4;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  serving s(
      [&](httpRequest& r) {
        reply out;
        out.Work = [ctx = r.Context, &started, &finished] {
          ++started;
          ctx.waitFor(kPatience);
          std::this_thread::sleep_for(100ms);  // still busy after its context ended
          ++finished;
          return httpResponse{};
        };
        return out;
      },
      settings);
  std::vector<std::unique_ptr<client>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::make_unique<client>(s.port()));
    calls.back()->send(get("/w"));
  }
  ASSERT_TRUE(eventually([&] { return started == 1; }));
  s.server.close();
  EXPECT_EQ(finished, 1) << "close returned while a worker still ran";
  EXPECT_EQ(started, 1) << "queued work started during the stop";
}

}  // namespace
}  // namespace glimro::web
