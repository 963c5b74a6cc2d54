/*
 * Tests when the page tracker decides to stop, mostly by replaying tables of calls with made-up
 * instants, so that limits of 60 and 2 seconds are checked to the millisecond without waiting. The
 * same instants reach watch through a tick source that serves a list. Just one test runs the
 * built-in ticker on the real clock, and one calls attach and detach from several threads at once.
 * Order matters within a scenario, because a true answer from shouldStop is final for that
 * tracker.
 */
#include "app/page_lifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace glimro::app {
namespace {

using namespace std::chrono_literals;
using clock = pageLifetime::clock;

// Instants are given as milliseconds after the tracker was made; its window ends at 60 s.
const clock::time_point kStart = clock::time_point{} + 1h;
// Turns a table's milliseconds into an instant; at(60'000) is the end of the first launch window
// in the tests that use made-up time.
clock::time_point at(long long ms) { return kStart + std::chrono::milliseconds(ms); }

const std::string kPageA = "0123456789abcdef0123456789abcdef";
const std::string kPageB = "fedcba9876543210fedcba9876543210";

enum class op { attach, detach, reserve, shouldStop };

// One call on the tracker with its expected answer. A field that the operation doesn't use is
// filled with a neutral value by the helpers below.
struct step {
  op Op;
  std::string Client;  // attach, detach
  std::uint64_t Gen;   // detach: the generation passed; attach: the generation wanted
  long long Ms;        // detach, reserve, shouldStop: the instant
  bool Want;           // attach: ok; reserve, shouldStop: the answer
};

step attachWant(const std::string& c, std::uint64_t gen) { return {op::attach, c, gen, 0, true}; }
// A refusal comes with generation 0, a number that no successful attach gives because counting
// starts at 1.
step attachRefused(const std::string& c) { return {op::attach, c, 0, 0, false}; }
// detach returns nothing, so Want is not looked at here; the effect shows in the steps that
// follow.
step detach(const std::string& c, std::uint64_t gen, long long ms) {
  return {op::detach, c, gen, ms, false};
}
step reserve(long long ms, bool want) { return {op::reserve, "", 0, ms, want}; }
step stopAt(long long ms, bool want) { return {op::shouldStop, "", 0, ms, want}; }

struct scenario {
  const char* Name;
  std::vector<step> Steps;
};

// Limits are tested in pairs, the last millisecond that keeps running and the first that stops.
// For the reservation in the grace period: the page leaves at 10,000, which alone would stop the
// program at 12,000. The reservation at 11,000 clears that timer and sets the window to 11,000 +
// 60,000, so 12,000 and 70,999 keep running and 71,000 stops.
const scenario kScenarios[] = {
    {"no page within the launch window stops exactly at its end",
     {stopAt(0, false), stopAt(59'999, false), stopAt(60'000, true)}},
    {"after the decision to stop everything is refused and stop stays",
     {stopAt(60'000, true), attachRefused(kPageA), reserve(60'100, false), stopAt(0, true),
      detach(kPageA, 0, 60'200), stopAt(60'200, true)}},
    {"a connected page keeps the program past the launch window",
     {attachWant(kPageA, 1), stopAt(61'000, false), stopAt(600'000, false)}},
    {"the last page leaving stops it exactly two seconds later",
     {attachWant(kPageA, 1), detach(kPageA, 1, 70'000), stopAt(70'000, false),
      stopAt(71'999, false), stopAt(72'000, true)}},
    {"a reload whose new page attaches within the grace period keeps running",
     {attachWant(kPageA, 1), detach(kPageA, 0, 10'000), attachWant(kPageB, 2),
      stopAt(13'000, false), stopAt(100'000, false), detach(kPageB, 2, 100'000),
      stopAt(101'999, false), stopAt(102'000, true)}},
    {"a reconnect with the same id outlives the old stream's detach",
     {attachWant(kPageA, 1), attachWant(kPageA, 2), detach(kPageA, 1, 5'000),
      stopAt(100'000, false), detach(kPageA, 2, 100'000), stopAt(102'000, true)}},
    {"closePage removes an open stream's page and its later detach changes nothing",
     {attachWant(kPageA, 1), detach(kPageA, 0, 5'000), detach(kPageA, 1, 6'000),
      stopAt(6'999, false), stopAt(7'000, true)}},
    {"closePage of a page never attached changes nothing",
     {detach(kPageA, 0, 1'000), stopAt(3'000, false), stopAt(59'999, false), stopAt(60'000, true)}},
    {"one of two pages closing starts no timer",
     {attachWant(kPageA, 1), attachWant(kPageB, 2), detach(kPageA, 1, 5'000), stopAt(10'000, false),
      detach(kPageB, 2, 20'000), stopAt(21'999, false), stopAt(22'000, true)}},
    {"generations count every attachment once",
     {attachWant(kPageA, 1), attachWant(kPageB, 2), attachWant(kPageA, 3), detach(kPageA, 3, 1'000),
      detach(kPageB, 2, 1'000), attachWant(kPageB, 4)}},
    {"a reservation while waiting moves the window",
     {reserve(50'000, true), stopAt(60'000, false), stopAt(109'999, false), stopAt(110'000, true)}},
    {"a reservation while connected changes nothing",
     {attachWant(kPageA, 1), reserve(10'000, true), detach(kPageA, 1, 20'000),
      stopAt(21'999, false), stopAt(22'000, true)}},
    {"a reservation in the grace period replaces it with a new window",
     {attachWant(kPageA, 1), detach(kPageA, 1, 10'000), reserve(11'000, true),
      stopAt(12'000, false), stopAt(70'999, false), stopAt(71'000, true)}},
    {"a page attaching ends the launch window for good",
     {attachWant(kPageA, 1), detach(kPageA, 1, 1'000), attachWant(kPageA, 2), stopAt(60'000, false),
      stopAt(3'000'000, false)}},
};

TEST(PageLifetime, Scenarios) {
  for (const auto& sc : kScenarios) {
    // A fresh tracker for each scenario makes generations start at 1 again and drops an earlier
    // decision to stop.
    pageLifetime pages(at(60'000));
    for (std::size_t i = 0; i < sc.Steps.size(); ++i) {
      const step& s = sc.Steps[i];
      std::string where = std::string(sc.Name) + ", step " + std::to_string(i + 1);
      switch (s.Op) {
        case op::attach: {
          auto [gen, ok] = pages.attach(s.Client);
          EXPECT_EQ(ok, s.Want) << where << ": attach ok";
          EXPECT_EQ(gen, s.Gen) << where << ": attach generation";
          break;
        }
        case op::detach:
          pages.detach(s.Client, s.Gen, at(s.Ms));
          break;
        case op::reserve:
          EXPECT_EQ(pages.reserveLaunch(at(s.Ms)), s.Want) << where << ": reserveLaunch";
          break;
        // This is more than a question: the first true sets `stopping`, after which even an
        // earlier instant gets true and attach is refused.
        case op::shouldStop:
          EXPECT_EQ(pages.shouldStop(at(s.Ms)), s.Want) << where << ": shouldStop";
          break;
      }
    }
  }
}

// Ticks from a list; once it is used up the stop context counts as cancelled.
pageLifetime::tickSource listed(std::deque<long long> ms, int& served) {
  // The lambda owns its list and shrinks it with each call, hence mutable; `served` is a reference
  // and must outlive the tick source. The final nullopt isn't counted.
  return [ms = std::move(ms), &served](const context&) mutable -> std::optional<clock::time_point> {
    if (ms.empty()) return std::nullopt;
    auto t = at(ms.front());
    ms.pop_front();
    ++served;
    return t;
  };
}

TEST(PageLifetime, WatchCallsTheStopActionOnceAtTheFirstTickThatSaysStop) {
  pageLifetime pages(at(60'000));
  int served = 0;
  int stops = 0;
  bool refusedInside = false;
  // The tick at 59,900 is inside the window and 60,000 is its end, so the action runs on the
  // second tick and the last two stay unserved. The reservation inside the action is refused
  // because the decision was recorded before the action began.
  pages.watch(
      context(),
      [&] {
        ++stops;
        // The tracker is free again while the stop action runs.
        refusedInside = !pages.reserveLaunch(at(60'050));
      },
      listed({59'900, 60'000, 60'100, 60'200}, served));
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(refusedInside);
  EXPECT_EQ(served, 2) << "watch must return right after the stop action";
}

TEST(PageLifetime, WatchReturnsOnCancellationWithoutStopping) {
  pageLifetime pages(at(60'000));
  int served = 0;
  int stops = 0;
  pages.watch(
      context(), [&] { ++stops; }, listed({100, 200, 300}, served));
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(served, 3);
  // Also shows that watch left no decision behind: the tracker still answers by its launch window.
  EXPECT_FALSE(pages.shouldStop(at(59'999)));
}

TEST(PageLifetime, WatchOnTheSteadyClock) {
  // Stops by itself once the window has passed...
  {
    auto until = clock::now() + 150ms;
    pageLifetime pages(until);
    context stop;
    std::atomic<bool> stopped = false;
    // Needs no atomic: it is written before `stopped` is set and read after the join.
    clock::time_point stoppedAt;
    std::thread watcher([&] {
      pages.watch(stop, [&] {
        stoppedAt = clock::now();
        stopped = true;
      });
    });
    // Waits at most about 5 seconds and leaves early once the action has run.
    for (int i = 0; i < 500 && !stopped; ++i) std::this_thread::sleep_for(10ms);
    stop.cancel();  // bounds the test if the watcher never stops
    watcher.join();
    ASSERT_TRUE(stopped);
    // Only the lower bound is checked, since a busy machine may deliver the tick late.
    EXPECT_GE(stoppedAt, until);
  }
  // ...and returns at once on cancellation while a page is attached.
  {
    // The window is over from the start, so the attached page alone keeps the watcher from
    // stopping. It has to attach before the thread starts, or the first tick could end the run.
    pageLifetime pages(clock::now());
    pages.attach(kPageA);
    context stop;
    bool stopped = false;
    std::thread watcher([&] { pages.watch(stop, [&] { stopped = true; }); });
    // Long enough for ticks at about 100 and 200 ms, so shouldStop has normally been asked before
    // the cancellation.
    std::this_thread::sleep_for(250ms);
    stop.cancel();
    watcher.join();
    EXPECT_FALSE(stopped);
  }
}

TEST(PageLifetime, ConcurrentStreamsLeaveNoPageBehind) {
  pageLifetime pages(at(60'000));
  std::vector<std::thread> streams;
  for (int t = 0; t < 8; ++t) {
    streams.emplace_back([&pages, t] {
      std::string id(32, 'a');
      // The first character, '0' to '7', gives each thread a page of its own, so its detach always
      // carries the current generation for that id.
      id[0] = static_cast<char>('0' + t);
      for (int i = 0; i < 1000; ++i) {
        auto [gen, ok] = pages.attach(id);
        // Every detach uses the same instant, so the grace period starts at 1,000 whichever thread
        // leaves last.
        pages.detach(id, gen, at(1'000));
      }
    });
  }
  for (auto& s : streams) s.join();
  // The first attach ended the launch window, leaving the grace period to decide: 1,999 ms after
  // the last page is too early, 2,000 ms is enough. A page left behind would make the next check
  // false.
  EXPECT_FALSE(pages.shouldStop(at(2'999)));
  EXPECT_TRUE(pages.shouldStop(at(3'000)));
  EXPECT_EQ(pages.attach(kPageA), (std::pair<std::uint64_t, bool>{0, false}));
}

}  // namespace
}  // namespace glimro::app
