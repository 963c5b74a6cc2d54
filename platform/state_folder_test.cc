/*
 * Runs stateFolder with every variable that stateFolderVariables lists under the test's control,
 * and compares the answer with the first variable's value or expects an error.
 */
#include "platform/state_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/scratch_test_util.h"

namespace glimro::platform {
namespace {

using glimro::testing::envOverride;
using glimro::testing::scratchFolder;

std::string shown(const result<std::string>& got) {
  return got ? *got : "<error: " + got.error().Message + ">";
}

// The first variable names the folder as it is; with none set, or all empty, there is none.
TEST(StateFolder, IsTheFolderThatTheFirstVariableNames) {
  const std::vector<std::string> names = stateFolderVariables();
  ASSERT_FALSE(names.empty());
  // A non-ASCII name, so that a lossy text conversion on the way would change the answer.
  scratchFolder state("状態");
  struct testCase {
    const char* name;
    std::optional<std::string> first, others;
    std::optional<std::string> want;  // nullopt: an error
  } cases[] = {
      {"first names a folder", state.utf8(), std::nullopt, state.utf8()},
      {"every one unset", std::nullopt, std::nullopt, std::nullopt},
      {"every one empty", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    envOverride env;
    // The list comes from the platform's own source, and all of it is covered, so a variable that
    // the machine already has cannot decide a case.
    for (const std::string& name : names) env.set(name, name == names[0] ? c.first : c.others);
    auto got = stateFolder();
    if (c.want) {
      EXPECT_EQ(shown(got), *c.want) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name << ": got " << got.value_or("");
    }
  }
}

}  // namespace
}  // namespace glimro::platform
