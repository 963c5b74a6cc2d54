/*
 * Checks sessionFilePath against a cache folder that each case chooses for itself. The override
 * changes environment variables of the whole process, so nothing else may depend on them while a
 * case runs.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/platform.h"

namespace glimro::app {
namespace {

// Points the cache folder at `folder` (or at nothing) for one test, through the system's
// own environment variables, and puts them back afterwards.
class cacheFolderOverride {
 public:
  // Each variable is saved before it is cleared. All of them are cleared, not just the first, so
  // that no other one can supply a folder when the case wants none.
  explicit cacheFolderOverride(const std::optional<std::string>& folder) {
    const auto names = platform::cacheFolderVariables();
    for (const auto& name : names) {
      Saved.emplace_back(name, platform::environmentValue(name));
      platform::setEnvironment(name, std::nullopt);
    }
    if (folder) platform::setEnvironment(names.front(), *folder);
  }
  // A copy would restore the saved values a second time, perhaps while another override is active.
  cacheFolderOverride(const cacheFolderOverride&) = delete;
  cacheFolderOverride& operator=(const cacheFolderOverride&) = delete;
  ~cacheFolderOverride() {
    // A variable that was unset before was saved as nullopt, and is unset again.
    for (const auto& [name, value] : Saved) platform::setEnvironment(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST(SessionFilePath, GivenPathOrTheDefaultBelowTheCacheFolder) {
  // Absolute folders in the system's own form: "/" or "C:\", and its separator.
  const std::u8string rootText = std::filesystem::temp_directory_path().root_path().u8string();
  const std::string root(rootText.begin(), rootText.end());
  // The separator is a wide character on Windows, hence the cast to char.
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  struct testCase {
    const char* name;
    std::string given;
    std::optional<std::string> cache;
    std::optional<std::string> want;  // nullopt: no cache folder
  };
  const testCase cases[] = {
      {"default below the cache folder", "", root + "c",
       root + "c" + sep + "GlimroDice" + sep + "session.json"},
      {"default is cleaned", "", root + "c" + sep + sep + "x" + sep + ".." + sep + "y" + sep,
       root + "c" + sep + "y" + sep + "GlimroDice" + sep + "session.json"},
      {"Japanese folder", "", root + "利用者" + sep + "キャッシュ",
       root + "利用者" + sep + "キャッシュ" + sep + "GlimroDice" + sep + "session.json"},
      {"given path used unchanged", "s//../s.json", root + "c", "s//../s.json"},
      {"given path needs no cache folder", root + "s.json", std::nullopt, root + "s.json"},
      {"no cache folder", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the environment is restored before the next case saves
    // it.
    cacheFolderOverride cache(c.cache);
    auto got = sessionFilePath(c.given);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message;
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name << ": got " << got.value_or("");
    }
  }
}

}  // namespace
}  // namespace glimro::app
