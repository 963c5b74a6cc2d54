// Files and folders on POSIX: the cache folder, permission modes, links, what is not a
// regular file, and the system's error texts. What every system does alike is in
// files_test.cc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/posix_test_util.h"
#include "platform/scratch_test_util.h"

namespace glimro::platform {
namespace {

namespace fs = std::filesystem;
using glimro::testing::envOverride;
using glimro::testing::readAll;
using glimro::testing::scratchFolder;
using glimro::testing::writeAll;

// XDG_CACHE_HOME when it is absolute, else HOME/.cache (files_test.cc has the cases that
// every system shares).
TEST(CacheFolder, FollowsTheEnvironment) {
  struct testCase {
    const char* name;
    std::optional<std::string> xdg, home;
    std::optional<std::string> want;  // nullopt: an error
  };
  const testCase cases[] = {
      {"xdg absolute before home", "/x/cache", "/home/u", "/x/cache"},
      {"xdg relative falls to home", "x/cache", "/home/u", "/home/u/.cache"},
      {"xdg empty falls to home", "", "/home/u", "/home/u/.cache"},
      {"home with trailing slash", std::nullopt, "/home/u/", "/home/u/.cache"},
      {"home relative", std::nullopt, "home/u", std::nullopt},
  };
  for (const auto& c : cases) {
    envOverride env;
    env.set("XDG_CACHE_HOME", c.xdg);
    env.set("HOME", c.home);
    auto got = cacheFolder();
    if (c.want) {
      EXPECT_EQ(got.value_or("<error: " + (got ? "" : got.error().Message) + ">"), *c.want)
          << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name << ": got " << got.value_or("");
    }
  }
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override { OldMask = umask(022); }
  void TearDown() override { umask(OldMask); }
  mode_t OldMask = 0;
  scratchFolder Dir{"files"};
};

TEST_F(Files, CreateFoldersGivesEachNewFolderTheMode) {
  ASSERT_TRUE(createFolders(Dir / "a/b/c", 0700).has_value());
  // The parents are checked as well as the last folder: made with a plain 0777, they would come
  // out as 0755 under the fixture's umask.
  for (const char* f : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(Dir / f), 0700u) << f;
  // A mode other than 0700, so that a second call applying its mode to existing folders would be
  // noticed.
  chmod((Dir / "a").c_str(), 0755);
  // Only d is missing here, and the trailing slash must not count as one more folder.
  ASSERT_TRUE(createFolders(Dir / "a/b/d/", 0700).has_value());
  EXPECT_EQ(modeOf(Dir / "a"), 0755u) << "an existing folder keeps its mode";
  EXPECT_EQ(modeOf(Dir / "a/b/d"), 0700u);
}

TEST_F(Files, WriteFileModeAppliesToNewFilesOnly) {
  const std::string path = Dir / "f";
  ASSERT_TRUE(writeFile(path, "first", 0600).has_value());
  EXPECT_EQ(modeOf(path), 0600u);
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(writeFile(path, "second", 0600).has_value());
  EXPECT_EQ(modeOf(path), 0644u);
}

// A new file is never made through a link at its path.
TEST_F(Files, WriteNewFileNeverFollowsALink) {
  const std::string link = Dir / "link";
  ASSERT_EQ(symlink((Dir / "target").c_str(), link.c_str()), 0);
  EXPECT_FALSE(writeNewFile(link, "z", 0600).has_value());
  EXPECT_FALSE(fs::exists(Dir / "target")) << "the link was followed";
}

// Removing a link removes the link, not the file it names.
TEST_F(Files, RemoveFileRemovesALinkNotItsTarget) {
  writeAll(Dir / "target", "kept");
  const std::string link = Dir / "link";
  ASSERT_EQ(symlink((Dir / "target").c_str(), link.c_str()), 0);
  ASSERT_TRUE(removeFile(link).has_value());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(readAll(Dir / "target"), "kept");
}

TEST_F(Files, ErrorsNameTheOperationThePathAndTheSystemText) {
  ASSERT_TRUE(writeFile(Dir / "file", "x", 0600).has_value());
  struct testCase {
    const char* name;
    status got;
    std::string want;
  };
  // The calls run while the table is built, in the order written. createFolders names the part it
  // stopped at, "file", and not the whole "file/sub"; a failed rename names both paths.
  const testCase cases[] = {
      {"write into a missing folder", writeFile(Dir / "missing/f", "x", 0600),
       "open " + Dir / "missing/f" + ": No such file or directory"},
      {"folder below a file", createFolders(Dir / "file/sub", 0700),
       "mkdir " + Dir / "file" + ": Not a directory"},
      {"rename a missing file", renameReplacing(Dir / "gone", Dir / "to"),
       "rename " + Dir / "gone" + " " + Dir / "to" + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.name;
    EXPECT_EQ(c.got.error().Message, c.want) << c.name;
  }
}

// A device, a link to one, or a named pipe without a writer is refused at once instead of
// holding the call.
TEST(ReadRegularFile, RefusesDevicesAndPipes) {
  scratchFolder folder("files");
  const fs::path pipe = folder.path() / "pipe", zero = folder.path() / "zero";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  // Should the read wait on the pipe, a writer comes after a while and ends it, so that the
  // test fails instead of hanging.
  std::atomic<bool> done{false};
  std::thread rescue([&] {
    for (int i = 0; i < 200 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done) return;
    int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  for (const fs::path& path : {folder.path(), fs::path("/dev/null"), pipe, zero}) {
    EXPECT_FALSE(readRegularFile(path.string(), 1024).has_value()) << path;
  }
  done = true;
  rescue.join();
}

}  // namespace
}  // namespace glimro::platform
