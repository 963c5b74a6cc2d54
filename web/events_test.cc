/*
 * Asks application::pageEvents for streams against a tracker that records its calls, and checks
 * the reply and the record together. A missing or malformed client id is answered with 400 and
 * leaves the record empty; a valid one is attached by the time the reply returns, and detached
 * when the stream's OnEnd runs. No server takes part, so the tests run OnEnd themselves.
 */
#include "web/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "web/gate.h"
#include "web/page_tracker.h"
#include "web/recording_tracker_test_util.h"

namespace glimro::web {
namespace {

using namespace std::chrono_literals;
using clock = pageTracker::clock;

using testing::recordingTracker;

// Exactly 32 digits; the cases below derive their faulty ids from it, substr(1) leaving 31 and an
// added "0" making 33.
const std::string kClient = "0123456789abcdef0123456789abcdef";
const std::string kBadClientBody = "{\"error\":\"画面の接続情報が正しくありません。\"}\n";

// The query goes in undecoded, so an escape such as %0A is decoded by the code under test. Host
// must match the Origin in appWith, or admit would refuse the request.
httpRequest eventsRequest(const std::string& query) {
  httpRequest r;
  r.Method = "GET";
  r.Path = "/" + std::string(64, 'a') + "/events";
  r.Query = query;
  r.Target = r.Path + "?" + query;
  r.Headers.emplace_back("Host", "127.0.0.1:49152");
  return r;
}

// The application borrows the tracker, so the caller keeps it alive; null stands for an
// application without one.
application appWith(pageTracker* pages) {
  application a;
  a.Origin = "http://127.0.0.1:49152";
  a.Prefix = "/" + std::string(64, 'a') + "/";
  a.Pages = pages;
  return a;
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
  // A fresh tracker for each case keeps an attachment made by one from showing in the next.
  for (const auto& c : cases) {
    recordingTracker pages;
    auto a = appWith(&pages);
    reply r = a.pageEvents(eventsRequest(c.Query));
    EXPECT_EQ(r.Response.Status, 400) << c.Name;
    EXPECT_EQ(r.Response.Body, kBadClientBody) << c.Name;
    EXPECT_EQ(r.Response.get("Content-Type"), "application/json; charset=utf-8") << c.Name;
    EXPECT_FALSE(r.Stream) << c.Name;
    EXPECT_TRUE(pages.Attached.empty()) << c.Name;
  }

  // The id is valid here, so the 400 comes from the missing tracker alone.
  auto noTracker = appWith(nullptr).pageEvents(eventsRequest("client=" + kClient));
  EXPECT_EQ(noTracker.Response.Status, 400);
  EXPECT_EQ(noTracker.Response.Body, kBadClientBody);
}

TEST(PageEvents, StreamsWhileAttachedAndDetachesAtTheEnd) {
  recordingTracker pages;
  auto a = appWith(&pages);
  auto request = eventsRequest("client=" + kClient + "&client=ffffffffffffffffffffffffffffffff");
  ASSERT_FALSE(a.admit(request));
  reply r = a.handle(request);
  httpResponse sent;
  // Merged as for sending, because a header set by the route would replace the gate's one of the
  // same name.
  sent.Headers = fieldsOf(r.Response, securityHeaders());

  EXPECT_EQ(r.Response.Status, 200);
  EXPECT_EQ(r.Response.get("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(r.Response.get("X-Accel-Buffering"), "no");
  EXPECT_EQ(sent.get("Cache-Control"), "no-store") << "the gate's headers stay on";
  EXPECT_EQ(r.Response.Body, "");
  ASSERT_TRUE(r.Stream);
  EXPECT_EQ(r.Stream->First, "retry: 500\ndata: connected\n\n");
  EXPECT_EQ(r.Stream->Tick, ": keepalive\n\n");
  EXPECT_EQ(r.Stream->Period, 10s);
  EXPECT_EQ(pages.Attached, std::vector<std::string>{kClient}) << "the first client counts";
  EXPECT_TRUE(pages.Detached.empty());

  r.Stream->OnEnd();
  using detached = std::vector<std::pair<std::string, std::uint64_t>>;
  // The 1 is the number the tracker gave this attachment, and OnEnd has to hand it back with the
  // id.
  EXPECT_EQ(pages.Detached, (detached{{kClient, 1}}));
}

TEST(PageEvents, EachStreamDetachesItsOwnAttachment) {
  recordingTracker pages;
  auto a = appWith(&pages);
  reply first = a.pageEvents(eventsRequest("client=" + kClient));
  reply second = a.pageEvents(eventsRequest("client=" + kClient));
  ASSERT_TRUE(first.Stream && second.Stream);
  // Each stream ends only its own attachment, so the tracker can keep the newer one.
  second.Stream->OnEnd();
  // The older stream ends last, so the record must read 2, then 1; the client id alone could not
  // tell the two apart.
  first.Stream->OnEnd();
  using detached = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(pages.Detached, (detached{{kClient, 2}, {kClient, 1}}));
}

// A browser's event source does not reconnect after a 204, so a page stops asking an application
// that is shutting down.
TEST(PageEvents, AStoppingTrackerGetsAnEmptyAnswer) {
  recordingTracker pages;
  pages.Stopping = true;
  reply r = appWith(&pages).pageEvents(eventsRequest("client=" + kClient));
  EXPECT_EQ(r.Response.Status, 204);
  EXPECT_EQ(r.Response.Body, "");
  EXPECT_FALSE(r.Stream);
}

}  // namespace
}  // namespace glimro::web
