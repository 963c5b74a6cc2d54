// Files and folders as every system's file must give them; files_posix_test.cc and
// files_win32_test.cc have what only one system has (modes changed later, links, pipes,
// devices, files held open, the system's own error texts).
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake_system.h"
#include "platform/scratch_test_util.h"

namespace glimro::platform {
namespace {

namespace fs = std::filesystem;
using glimro::testing::envOverride;
using glimro::testing::readAll;
using glimro::testing::scratchFolder;
using glimro::testing::toPath;
using glimro::testing::toUtf8;
using glimro::testing::writeAll;

// The first of the system's variables names the cache folder as it is; with none of them
// set, or each of them empty, there is no cache folder. (Each system's own test has what
// else it reads.)
TEST(CacheFolder, IsTheFolderThatTheFirstVariableNames) {
  const std::vector<std::string> names = cacheFolderVariables();
  ASSERT_FALSE(names.empty());
  scratchFolder cache("キャッシュ");
  struct testCase {
    const char* name;
    std::optional<std::string> first, others;
    std::optional<std::string> want;  // nullopt: an error
  };
  const testCase cases[] = {
      {"first names a folder", cache.utf8(), std::nullopt, cache.utf8()},
      {"every one unset", std::nullopt, std::nullopt, std::nullopt},
      {"every one empty", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    envOverride env;
    for (const std::string& name : names) env.set(name, name == names[0] ? c.first : c.others);
    auto got = cacheFolder();
    if (c.want) {
      EXPECT_EQ(got.value_or("<error: " + (got ? "" : got.error().Message) + ">"), *c.want)
          << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name << ": got " << got.value_or("");
    }
  }
}

TEST(Files, JapanesePathsWork) {
  scratchFolder base("テスト");
  const fs::path folder = base.path() / toPath("セッション") / toPath("下の階層");
  ASSERT_TRUE(createFolders(toUtf8(folder), 0700).has_value());
  EXPECT_TRUE(fs::is_directory(folder));
  ASSERT_TRUE(createFolders(toUtf8(folder), 0700).has_value()) << "an existing folder is fine";

  const std::string target = toUtf8(folder / toPath("状態.json"));
  const std::string temporary = target + ".tmp";
  ASSERT_TRUE(writeFile(temporary, "前の内容", 0600).has_value());
  ASSERT_TRUE(renameReplacing(temporary, target).has_value());
  ASSERT_TRUE(writeFile(temporary, "新しい内容", 0600).has_value());
  ASSERT_TRUE(renameReplacing(temporary, target).has_value()) << "the target is replaced";
  EXPECT_EQ(readAll(toPath(target)), "新しい内容");
  EXPECT_FALSE(fs::exists(toPath(temporary)));
}

TEST(Files, FailuresNameTheOperationAndThePath) {
  scratchFolder base("テスト");
  const std::string missing = toUtf8(base.path() / toPath("無い") / toPath("f.json"));
  auto written = writeFile(missing, "x", 0600);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().Message.starts_with("open " + missing + ": "))
      << written.error().Message;
  auto renamed = renameReplacing(missing, missing + ".2");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_TRUE(renamed.error().Message.starts_with("rename ")) << renamed.error().Message;
}

// A new file gets the mode (where the system keeps modes); a file written again is replaced
// whole, down to nothing.
TEST(Files, WriteFileReplacesTheWholeFile) {
  scratchFolder dir("files");
  const std::string path = dir / "f";
  ASSERT_TRUE(writeFile(path, "first and longer", 0600).has_value());
  if (accessIsKept()) {
    EXPECT_EQ(accessMode(path), 0600u);
  }
  ASSERT_TRUE(writeFile(path, "second", 0600).has_value());
  EXPECT_EQ(readAll(path), "second");
  ASSERT_TRUE(writeFile(path, "", 0600).has_value());
  EXPECT_EQ(readAll(path), "");
}

TEST(Files, WriteNewFileRefusesAnExistingPath) {
  scratchFolder dir("files");
  const std::string path = dir / "new";
  ASSERT_TRUE(writeNewFile(path, "x", 0600).has_value());
  if (accessIsKept()) {
    EXPECT_EQ(accessMode(path), 0600u);
  }
  EXPECT_EQ(readAll(path), "x");
  EXPECT_FALSE(writeNewFile(path, "y", 0600).has_value());
  EXPECT_EQ(readAll(path), "x");
}

// A file is read up to the limit; a folder, or nothing at all, is refused.
TEST(Files, ReadRegularFileReadsAFileUpToTheLimit) {
  scratchFolder dir("files");
  writeAll(dir / "f", "0123456789");
  EXPECT_EQ(readRegularFile(dir / "f", 100).value_or("<error>"), "0123456789");
  EXPECT_EQ(readRegularFile(dir / "f", 4).value_or("<error>"), "0123");
  for (const std::string& path : {dir.utf8(), dir / "", dir / "none"}) {
    EXPECT_FALSE(readRegularFile(path, 100).has_value()) << path;
  }
}

TEST(Files, RenameReplacesTheTarget) {
  scratchFolder dir("files");
  ASSERT_TRUE(writeFile(dir / "new", "new", 0600).has_value());
  ASSERT_TRUE(writeFile(dir / "old", "old", 0600).has_value());
  ASSERT_TRUE(renameReplacing(dir / "new", dir / "old").has_value());
  EXPECT_EQ(readAll(dir / "old"), "new");
  EXPECT_FALSE(fs::exists(dir / "new"));
}

// A file is removed; nothing at the path is no error; a folder stays, with an error that
// names the path.
TEST(Files, RemoveFileRemovesAFileOnly) {
  scratchFolder dir("files");
  writeAll(dir / "f", "x");
  EXPECT_TRUE(removeFile(dir / "f").has_value());
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_TRUE(removeFile(dir / "f").has_value()) << "nothing there";
  EXPECT_TRUE(removeFile(dir / "none/f").has_value()) << "no folder there";
  ASSERT_TRUE(createFolders(dir / "folder", 0700).has_value());
  auto removed = removeFile(dir / "folder");
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().Message.starts_with("remove " + (dir / "folder") + ": "))
      << removed.error().Message;
  EXPECT_TRUE(fs::is_directory(toPath(dir / "folder")));
}

}  // namespace
}  // namespace glimro::platform
