#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/page_lifetime.h"
#include "web/application.h"

namespace glimro::web {
namespace {

using namespace std::chrono_literals;
using clock = app::pageLifetime::clock;

const std::string kClient = "0123456789abcdef0123456789abcdef";
const std::string kBadClient = "{\"error\":\"画面の接続情報が正しくありません。\"}\n";

httpRequest eventsRequest(const std::string& query) {
  httpRequest r;
  r.Method = "GET";
  r.Path = "/" + std::string(64, 'a') + "/events";
  r.Query = query;
  r.Target = r.Path + "?" + query;
  r.Headers.emplace_back("Host", "127.0.0.1:49152");
  return r;
}

application appWith(app::pageLifetime* pages) {
  application a;
  a.origin = "http://127.0.0.1:49152";
  a.prefix = "/" + std::string(64, 'a') + "/";
  a.pages = pages;
  return a;
}

// Whether a page counts as attached: a tracker with none would stop at its launch window.
bool anyAttached(app::pageLifetime& pages, clock::time_point launchUntil) {
  return !pages.shouldStop(launchUntil + 1h);
}

TEST(PageEvents, RefusesWhatIsNotAClientIdAndAttachesNothing) {
  struct {
    const char* Name;
    std::string Query;
  } cases[] = {
      {"no client", ""},
      {"empty client", "client="},
      {"uppercase", "client=0123456789ABCDEF0123456789abcdef"},
      {"31 digits", "client=" + kClient.substr(1)},
      {"33 digits", "client=" + kClient + "0"},
      {"trailing line feed", "client=" + kClient + "%0A"},
      {"not hexadecimal", "client=0123456789abcdef0123456789abcdeg"},
      {"only the first client counts", "client=x&client=" + kClient},
  };
  for (const auto& c : cases) {
    auto until = clock::now() + 60s;
    app::pageLifetime pages(until);
    auto a = appWith(&pages);
    reply r = a.pageEvents(eventsRequest(c.Query));
    EXPECT_EQ(r.Response.Status, 400) << c.Name;
    EXPECT_EQ(r.Response.Body, kBadClient) << c.Name;
    EXPECT_EQ(r.Response.get("Content-Type"), "application/json; charset=utf-8") << c.Name;
    EXPECT_FALSE(r.Stream) << c.Name;
    EXPECT_FALSE(anyAttached(pages, until)) << c.Name;
  }

  auto noTracker = appWith(nullptr).pageEvents(eventsRequest("client=" + kClient));
  EXPECT_EQ(noTracker.Response.Status, 400);
  EXPECT_EQ(noTracker.Response.Body, kBadClient);
}

TEST(PageEvents, StreamsWhileAttachedAndDetachesAtTheEnd) {
  auto until = clock::now() + 60s;
  app::pageLifetime pages(until);
  auto a = appWith(&pages);
  auto request = eventsRequest("client=" + kClient + "&client=ffffffffffffffffffffffffffffffff");
  reply r = a.handler(request);

  EXPECT_EQ(r.Response.Status, 200);
  EXPECT_EQ(r.Response.get("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(r.Response.get("X-Accel-Buffering"), "no");
  EXPECT_EQ(r.Response.get("Cache-Control"), "no-store") << "the gate's headers stay on";
  EXPECT_EQ(r.Response.Body, "");
  ASSERT_TRUE(r.Stream);
  EXPECT_EQ(r.Stream->First, "retry: 500\ndata: connected\n\n");
  EXPECT_EQ(r.Stream->Tick, ": keepalive\n\n");
  EXPECT_EQ(r.Stream->Period, 10s);
  EXPECT_TRUE(anyAttached(pages, until));

  auto ended = clock::now();
  r.Stream->OnEnd();
  // The grace period runs from the end of the stream.
  EXPECT_FALSE(pages.shouldStop(ended + 1s));
  EXPECT_TRUE(pages.shouldStop(clock::now() + 2s));
}

TEST(PageEvents, AnOlderStreamOfAReconnectedPageLeavesItAttached) {
  auto until = clock::now() + 60s;
  app::pageLifetime pages(until);
  auto a = appWith(&pages);
  reply first = a.pageEvents(eventsRequest("client=" + kClient));
  reply second = a.pageEvents(eventsRequest("client=" + kClient));
  ASSERT_TRUE(first.Stream && second.Stream);
  first.Stream->OnEnd();
  EXPECT_TRUE(anyAttached(pages, until));
  second.Stream->OnEnd();
  EXPECT_FALSE(anyAttached(pages, until));
}

TEST(PageEvents, AStoppingTrackerGetsAnEmptyAnswer) {
  auto until = clock::now();
  app::pageLifetime pages(until);
  ASSERT_TRUE(pages.shouldStop(until));
  reply r = appWith(&pages).pageEvents(eventsRequest("client=" + kClient));
  EXPECT_EQ(r.Response.Status, 204);
  EXPECT_EQ(r.Response.Body, "");
  EXPECT_FALSE(r.Stream);
}

}  // namespace
}  // namespace glimro::web
