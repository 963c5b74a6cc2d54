#include "sheet/xlsx/read_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace glimro::sheet {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCancelled = "中止";

TEST(ReadBudget, ReservesGivesBackAndClampsToTheWhole) {
  readBudget budget(100);
  {
    auto a = budget.reserve(context(), 60, 0s, kCancelled);
    ASSERT_TRUE(a);
    EXPECT_EQ(budget.left(), 40u);
    auto copy = *a;  // room is given back with the last copy
    a->reset();
    EXPECT_EQ(budget.left(), 40u);
  }
  EXPECT_EQ(budget.left(), 100u);
  // More than the whole budget takes the whole of it rather than waiting for ever.
  auto all = budget.reserve(context(), 1000, 0s, kCancelled);
  ASSERT_TRUE(all);
  EXPECT_EQ(budget.left(), 0u);
}

TEST(ReadBudget, LaterReadsWaitForRoomThenAreBusy) {
  readBudget budget(100);
  auto first = budget.reserve(context(), 80, 0s, kCancelled);
  ASSERT_TRUE(first);

  // No room within the wait: busy, and nothing is taken.
  auto busy = budget.reserve(context(), 30, 20ms, kCancelled);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(errorKind::busy));
  EXPECT_EQ(busy.error().Message, kBusyMessage);
  EXPECT_EQ(budget.left(), 20u);

  // Room given back during the wait lets the waiting read go on.
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    first->reset();
  });
  auto second = budget.reserve(context(), 30, 60s, kCancelled);
  release.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(budget.left(), 70u);
}

TEST(ReadBudget, TheEndOfTheContextEndsTheWait) {
  readBudget budget(100);
  auto first = budget.reserve(context(), 100, 0s, kCancelled);
  ASSERT_TRUE(first);
  context ctx;
  std::thread stop([&] {
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
  });
  auto waiting = budget.reserve(ctx, 10, 60s, kCancelled);  // ends long before a minute
  stop.join();
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(waiting.error().is(errorKind::cancelled));
  EXPECT_EQ(waiting.error().Message, kCancelled);
  // Ended already: refused at once, even with room to spare.
  first->reset();
  auto late = budget.reserve(ctx, 10, 60s, kCancelled);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(errorKind::cancelled));
  EXPECT_EQ(budget.left(), 100u);
}

}  // namespace
}  // namespace glimro::sheet
