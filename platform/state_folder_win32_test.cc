// The state folder on Windows: LocalAppData, the folder of the session file too
// (state_folder_test.cc has what every system shares).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/scratch_test_util.h"
#include "platform/state_folder.h"

namespace glimro::platform {
namespace {

using glimro::testing::envOverride;

TEST(StateFolder, IsLocalAppDataBesideTheCache) {
  EXPECT_EQ(stateFolderVariables(), std::vector<std::string>{"LocalAppData"});
  envOverride env;
  env.set("LocalAppData", "C:\\Users\\u\\AppData\\Local");
  EXPECT_EQ(stateFolder().value_or("<error>"), "C:\\Users\\u\\AppData\\Local");
  EXPECT_EQ(stateFolder().value_or("<error>"), cacheFolder().value_or("<none>"));
}

}  // namespace
}  // namespace glimro::platform
