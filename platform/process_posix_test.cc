// The process on POSIX: its id and the random source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstddef>

#include "platform/process.h"

namespace glimro::platform {
namespace {

TEST(SecureRandom, FillsAndDiffers) {
  std::array<std::byte, 64> a{}, b{};
  ASSERT_TRUE(secureRandom(a).has_value());
  ASSERT_TRUE(secureRandom(b).has_value());
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::byte, 64>{}));
  EXPECT_TRUE(secureRandom({}).has_value());
}

TEST(ProcessId, IsThisProcess) { EXPECT_EQ(processId(), getpid()); }

}  // namespace
}  // namespace glimro::platform
