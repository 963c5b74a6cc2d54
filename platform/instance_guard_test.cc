// The single-instance guard as every system's file must give it; instance_guard_posix_test.cc
// and instance_guard_win32_test.cc have how each system keeps it.
#include "platform/instance_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/process.h"

namespace glimro::platform {
namespace {

// Both tests below use this one name, so each must leave the guard free at its end.
std::string guardName() { return "GlimroDiceTest-" + std::to_string(processId()); }

TEST(Guard, TakenTwiceExistsAndIsFreeOnceEveryHolderReleased) {
  auto first = createGuard(guardName());
  ASSERT_TRUE(first.has_value()) << first.error().Message;
  EXPECT_FALSE(first->alreadyExists());

  // On Windows this second guard has a handle of its own although it reports the name as taken, so
  // it too must be released before the third try; on POSIX it holds none.
  auto second = createGuard(guardName());
  ASSERT_TRUE(second.has_value()) << second.error().Message;
  EXPECT_TRUE(second->alreadyExists());

  first->release();
  second->release();
  first->release();  // idempotent
  auto third = createGuard(guardName());
  ASSERT_TRUE(third.has_value()) << third.error().Message;
  EXPECT_FALSE(third->alreadyExists()) << "the guard outlived its holders";
}

TEST(Guard, MovedGuardKeepsTheHold) {
  auto first = createGuard(guardName());
  ASSERT_TRUE(first.has_value());
  // The move sets the source's Handle to -1. Were it left in place, the release below would close
  // the handle that moved now owns, and second would find the guard free.
  instanceGuard moved = std::move(*first);
  first->release();  // the moved-from guard holds nothing
  auto second = createGuard(guardName());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->alreadyExists());

  second->release();
  moved.release();
  moved.release();
  auto third = createGuard(guardName());
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->alreadyExists()) << "the moved guard kept the hold after its release";
}

}  // namespace
}  // namespace glimro::platform
