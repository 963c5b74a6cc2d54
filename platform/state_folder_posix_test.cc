// The state folder on POSIX: $XDG_STATE_HOME when it is absolute, else ~/.local/state, apart
// from the cache folder (state_folder_test.cc has what every system shares).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/scratch_test_util.h"
#include "platform/state_folder.h"

namespace glimro::platform {
namespace {

using glimro::testing::envOverride;

TEST(StateFolder, FollowsTheEnvironment) {
  EXPECT_EQ(stateFolderVariables(), (std::vector<std::string>{"XDG_STATE_HOME", "HOME"}));
  struct testCase {
    const char* name;
    std::optional<std::string> xdg, home;
    std::string want;
  } cases[] = {
      {"xdg absolute before home", "/x/state", "/home/u", "/x/state"},
      {"xdg relative falls to home", "x/state", "/home/u", "/home/u/.local/state"},
      {"home with trailing slash", std::nullopt, "/home/u/", "/home/u/.local/state"},
  };
  for (const auto& c : cases) {
    envOverride env;
    env.set("XDG_STATE_HOME", c.xdg);
    env.set("XDG_CACHE_HOME", std::nullopt);
    env.set("HOME", c.home);
    auto got = stateFolder();
    EXPECT_EQ(got.value_or("<error>"), c.want) << c.name;
    EXPECT_NE(got.value_or(""), cacheFolder().value_or("")) << c.name << ": state is no cache";
  }
}

}  // namespace
}  // namespace glimro::platform
