// The process and its surroundings as every system's file must give them;
// process_posix_test.cc and process_win32_test.cc have what only one system has.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/scratch_test_util.h"

namespace glimro::platform {
namespace {

using glimro::testing::envOverride;

TEST(Environment, SetReadAndRemoveJapaneseValues) {
  const std::string name = "GLIMRO_PLATFORM_TEST";
  {
    envOverride set(name, "値/フォルダ");
    EXPECT_EQ(environmentValue(name), "値/フォルダ");
  }
  EXPECT_EQ(environmentValue(name), std::nullopt);
}

TEST(SecureRandom, FillsAndDiffers) {
  std::array<std::byte, 64> a{}, b{};
  ASSERT_TRUE(secureRandom(a).has_value());
  ASSERT_TRUE(secureRandom(b).has_value());
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::byte, 64>{}));
  EXPECT_TRUE(secureRandom({}).has_value());
}

}  // namespace
}  // namespace glimro::platform
