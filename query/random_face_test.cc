#include "query/random_face.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace glimro::query {
namespace {

TEST(RandomFace, StaysInRange) {
  const std::int64_t sides[] = {1, 2, 6, 10, 9007199254740991, INT64_MAX};
  for (std::int64_t n : sides) {
    for (int i = 0; i < 200; ++i) {
      auto face = randomFace(n);
      ASSERT_TRUE(face.has_value()) << face.error().Message;
      ASSERT_GE(*face, 1) << "n = " << n;
      ASSERT_LE(*face, n) << "n = " << n;
    }
  }
}

TEST(RandomFace, RefusesADieWithoutFaces) {
  for (std::int64_t n : {0, -1}) {
    auto face = randomFace(n);
    ASSERT_FALSE(face.has_value()) << "n = " << n;
    EXPECT_EQ(face.error().Message, "ダイスの抽選に失敗しました。もう一度お試しください。");
  }
}

TEST(RandomFace, SixFacesComeUpEquallyOften) {
  constexpr int kDraws = 60000;
  std::array<int, 6> counts{};
  for (int i = 0; i < kDraws; ++i) {
    auto face = randomFace(6);
    ASSERT_TRUE(face.has_value());
    ++counts[static_cast<std::size_t>(*face - 1)];
  }
  // Chi-square with 5 degrees of freedom; 40 is exceeded by a fair die about once in 10^7.
  double expected = kDraws / 6.0, chi = 0;
  for (int c : counts) chi += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi, 40.0) << counts[0] << " " << counts[1] << " " << counts[2] << " " << counts[3]
                       << " " << counts[4] << " " << counts[5];
}

TEST(RandomFace, NoModuloBiasOnHugeDice) {
  // With n = 3·2^61, 2^64 mod n is 2^62: a plain draw mod n would show a face up to 2^62 three
  // times in four, a fair die two times in three.
  constexpr std::int64_t n = std::int64_t{3} << 61;
  constexpr std::int64_t kLow = std::int64_t{1} << 62;
  constexpr int kDraws = 6000;
  int low = 0;
  for (int i = 0; i < kDraws; ++i) {
    auto face = randomFace(n);
    ASSERT_TRUE(face.has_value());
    if (*face <= kLow) ++low;
  }
  // 4000 expected; the bounds are about five standard deviations away, the biased 4500 nine.
  EXPECT_GT(low, 3820);
  EXPECT_LT(low, 4180);
}

}  // namespace
}  // namespace glimro::query
