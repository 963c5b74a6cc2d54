/*
 * Runs each row's events against a launchTracker wrapped around a real pageLifetime, both fresh
 * per row, and compares how often the forget callback ran with the expected count.
 */
#include "app/launch_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/page_lifetime.h"

namespace glimro::app {
namespace {

using namespace std::chrono_literals;

// The launch files go once a page has connected after a launch, and only then.
TEST(LaunchTracker, ForgetsTheLaunchOnceAPageHasConnectedAfterIt) {
  const std::string a(32, 'a'), b(32, 'b');
  struct testCase {
    const char* name;
    std::function<void(launchTracker&, pageLifetime&)> events;
    int forgets;
  };
  const auto now = pageLifetime::clock::now();
  const testCase cases[] = {
      {"no launch, a page connects", [&](launchTracker& t, pageLifetime&) { t.attach(a); }, 0},
      {"this run's browser, its page connects",
       [&](launchTracker& t, pageLifetime&) {
         t.expectLaunch();
         t.attach(a);
         // The first attach already ended the launch, so neither this one nor b's adds to the
         // count.
         t.attach(a);  // a reconnect of the same page
         t.attach(b);
       },
       1},
      {"a second launch's browser, its page connects",
       [&](launchTracker& t, pageLifetime&) {
         t.expectLaunch();
         t.attach(a);
         // With a still attached, pageLifetime opens no new window but returns true, which marks a
         // launch again for b to end.
         t.reserveLaunch(now);
         t.attach(b);
       },
       2},
      {"a launch, then nobody comes", [&](launchTracker& t, pageLifetime&) { t.expectLaunch(); },
       0},
      {"a page refused while stopping ends nothing",
       [&](launchTracker& t, pageLifetime& pages) {
         t.expectLaunch();
         // No page is attached and the window ended at now + 60s, so an hour on the tracker stops
         // for good and refuses both calls below.
         ASSERT_TRUE(pages.shouldStop(now + 1h));
         EXPECT_FALSE(t.attach(a).second);
         EXPECT_FALSE(t.reserveLaunch(now));
       },
       0},
  };
  for (const auto& c : cases) {
    pageLifetime pages(now + 60s);
    int forgets = 0;
    launchTracker tracker(pages, [&] { ++forgets; });
    c.events(tracker, pages);
    EXPECT_EQ(forgets, c.forgets) << c.name;
  }
}

}  // namespace
}  // namespace glimro::app
