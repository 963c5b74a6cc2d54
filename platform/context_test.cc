/*
 * Checks that an end reaches derived contexts but not the parent, that callbacks run at most once,
 * and that a waiter wakes when another thread cancels.
 */
#include "platform/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace glimro {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsDerivedContextsButNotTheParent) {
  context root;
  context child = root.child();
  context grandchild = child.child();
  child.cancel();
  EXPECT_FALSE(root.done());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  root.cancel();
  EXPECT_TRUE(root.done());
}

TEST(Context, DerivedFromAnEndedContextIsEndedAtOnce) {
  context root;
  root.cancel();
  // child() registers through onDone, which on an ended parent runs the callback at once, so the
  // new state is ended before it is returned.
  EXPECT_TRUE(root.child().done());
}

TEST(Context, OnDoneRunsOnceAndNotAfterItsSubscriptionIsGone) {
  context root;
  int kept = 0;
  int dropped = 0;
  auto keep = root.onDone([&] { ++kept; });
  {
    auto gone = root.onDone([&] { ++dropped; });
  }  // unsubscribed before the end
  root.cancel();
  // The second call finds the ended flag set and returns early, so kept stays at 1.
  root.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  auto after = root.onDone([&] { ++late; });
  EXPECT_EQ(late, 1) << "a callback on an ended context runs at once";
}

TEST(Context, WaitForWakesWhenAnotherThreadCancels) {
  context root;
  context child = root.child();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    root.cancel();
  });
  // The 30 s is only an upper bound: the cancel after about 20 ms ends the child through its
  // callback on root.
  EXPECT_TRUE(child.waitFor(30s));
  canceller.join();
  EXPECT_FALSE(context().waitFor(1ms));
}

TEST(Context, ManyShortLivedChildrenLeaveNothingRegistered) {
  context root;
  std::atomic<int> ended = 0;
  for (int i = 0; i < 10000; ++i) {
    context c = root.child();
    auto sub = c.onDone([&] { ++ended; });
  }
  // Every child unregistered itself from the root when it was dropped, so ending the root
  // reaches none of them.
  root.cancel();
  EXPECT_EQ(ended.load(), 0);
}

}  // namespace
}  // namespace glimro
