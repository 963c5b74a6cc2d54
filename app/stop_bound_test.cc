#include "app/stop_bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/entry.h"

namespace glimro::app {
namespace {

using namespace std::chrono_literals;

// Every wait here is bounded by this; none is expected to come near it.
constexpr auto kPatience = 10s;

// What the bound did, in order: "step" for a last step, "end <code>" for the end of the
// process (which, in a test, returns).
class recorder {
 public:
  void add(std::string what) {
    std::lock_guard lock(Mu);
    Seen.push_back(std::move(what));
    if (Seen.back().starts_with("end ")) Ended.set_value();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(Mu);
    return Seen;
  }
  bool endedWithin(std::chrono::seconds limit) {
    return Ended.get_future().wait_for(limit) == std::future_status::ready;
  }

 private:
  std::mutex Mu;
  std::vector<std::string> Seen;
  std::promise<void> Ended;
};

stopBound::ender endInto(recorder& r) {
  return [&r](int code) { r.add("end " + std::to_string(code)); };
}

// The ways a stop can go, each from the start of a run.
TEST(StopBound, EndsAtOnceOnlyWhenInterruptedDuringTheStop) {
  struct testCase {
    const char* name;
    std::function<void(stopBound&)> events;
    bool stopCancelled;
    std::vector<std::string> want;
  };
  const testCase cases[] = {
      {"one interrupt begins the stop", [](stopBound& b) { b.interrupted(); }, true, {}},
      {"a second interrupt ends at once",
       [](stopBound& b) {
         b.interrupted();
         b.interrupted();
       },
       true,
       {"step", "end 130"}},
      {"an interrupt during a stop that quit began ends at once",
       [](stopBound& b) {
         b.begin();
         b.interrupted();
       },
       false,
       {"step", "end 130"}},
      {"the end of the session ends at once, as a normal stop",
       [](stopBound& b) {
         b.interrupted();
         b.ending();
       },
       true,
       {"step", "end 0"}},
      {"an unwinding that ended in time is never cut short",
       [](stopBound& b) {
         b.begin();
         b.arm(1h, kExitNormal);
       },
       false,
       {}},
      {"nothing after the run has unwound",
       [](stopBound& b) {
         b.begin();
         b.finish();
         b.interrupted();
         b.ending();
       },
       false,
       {}},
  };
  for (const auto& c : cases) {
    recorder r;
    context stop;
    {
      stopBound bound(stop, endInto(r));
      auto step = bound.lastStep([&r] { r.add("step"); });
      c.events(bound);
      // The normal unwinding's own call: a step already done is not done again.
      step();
    }
    auto seen = r.seen();
    if (c.want.empty()) {
      EXPECT_EQ(seen, std::vector<std::string>{"step"}) << c.name;
    } else {
      EXPECT_EQ(seen, c.want) << c.name;
    }
    EXPECT_EQ(stop.done(), c.stopCancelled) << c.name;
  }
}

// An unwinding held by a call that never ends is cut short once its bound has passed, with
// the last steps done and the status that the run was to end with.
TEST(StopBound, CutsShortAnUnwindingThatOutlastsItsBound) {
  recorder r;
  context stop;
  stopBound bound(stop, endInto(r));
  auto step = bound.lastStep([&r] { r.add("step"); });
  bound.begin();
  bound.arm(10ms, kExitNormal);
  bound.arm(1h, kExitFailure);  // the first bound holds
  ASSERT_TRUE(r.endedWithin(kPatience)) << "still waiting for the unwinding";
  step();
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"step", "end 0"}));
}

}  // namespace
}  // namespace glimro::app
