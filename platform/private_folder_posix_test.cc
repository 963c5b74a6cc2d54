/*
 * Runs openPrivateFolder over a table of folder layouts and checks which place it picks, or that
 * it fails when none is left. Each case builds its places under a scratch folder of its own, and a
 * small lambda first puts something, or nothing, where the shared folder belongs. A folder that
 * comes back is checked through its descriptor as well as its path.
 */
#include "platform/private_folder_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/posix_test_util.h"
#include "platform/scratch_test_util.h"

namespace glimro::platform {
namespace {

using glimro::testing::scratchFolder;

// A folder that someone else could have made in a shared place first: of another owner
// (needs the rights to give a folder away; the case is skipped without them), of a mode
// that lets others in, a link to elsewhere, or a file.
TEST(PrivateFolder, OnlyAFolderOfThisUsersAloneIsUsed) {
  enum class want { runtime, shared, cache, none };
  struct testCase {
    const char* name;
    bool runtimeSet;
    unsigned runtimeMode;
    // Returns false when the layout can't be set up; the loop then skips the case instead of
    // failing it.
    std::function<bool(const std::string& shared, const std::string& elsewhere)> prepareShared;
    bool cacheSet;
    want wanted;
  };
  auto nothing = [](const std::string&, const std::string&) { return true; };
  // The inner lambda holds mode by value, as it runs long after this call has returned. chmod sets
  // the exact bits, which mkdir alone would pass through the umask: 0777 under umask 022 would end
  // up as 0755.
  auto folder = [](unsigned mode) {
    return [mode](const std::string& shared, const std::string&) {
      return mkdir(shared.c_str(), 0700) == 0 && chmod(shared.c_str(), mode) == 0;
    };
  };
  auto foreign = [](const std::string& shared, const std::string&) {
    return mkdir(shared.c_str(), 0700) == 0 && chown(shared.c_str(), 65534, 65534) == 0;
  };
  // The target is this user's own with mode 0700, so it would pass every check if the link were
  // followed; only O_NOFOLLOW makes the shared place fail here.
  auto link = [](const std::string& shared, const std::string& elsewhere) {
    return mkdir(elsewhere.c_str(), 0700) == 0 && symlink(elsewhere.c_str(), shared.c_str()) == 0;
  };
  // mkdir reports EEXIST for a file too, so the refusal comes from the open with O_DIRECTORY.
  auto file = [](const std::string& shared, const std::string&) {
    glimro::testing::writeAll(shared, "x");
    return true;
  };
  const testCase cases[] = {
      {"private runtime folder", true, 0700, nothing, true, want::runtime},
      {"runtime folder others may enter", true, 0755, nothing, true, want::shared},
      {"no runtime folder: the shared one is made", false, 0, nothing, true, want::shared},
      {"shared one of this user's, private", false, 0, folder(0700), true, want::shared},
      {"shared one made first by another user", false, 0, foreign, true, want::cache},
      {"shared one others may enter", false, 0, folder(0777), true, want::cache},
      {"shared one is a link", false, 0, link, true, want::cache},
      {"shared one is a file", false, 0, file, true, want::cache},
      {"another user's and no cache folder", false, 0, foreign, false, want::none},
  };
  for (const auto& c : cases) {
    scratchFolder dir("private-folder");
    privatePlaces places;
    if (c.runtimeSet) {
      places.Runtime = dir / "run";
      ASSERT_EQ(mkdir(places.Runtime.c_str(), 0700), 0);
      chmod(places.Runtime.c_str(), c.runtimeMode);
    }
    places.SharedTemp = dir / "tmp-glimro-dice";
    // Neither home nor .cache exists yet, so the cache cases also need createFolders to make the
    // parents.
    if (c.cacheSet) places.Cache = dir / "home/.cache/glimro-dice-run";
    if (!c.prepareShared(places.SharedTemp, dir / "elsewhere")) {
      std::cerr << c.name << ": skipped, the folder could not be set up\n";
      continue;
    }

    auto got = openPrivateFolder(places);
    const std::string expected = c.wanted == want::runtime  ? places.Runtime
                                 : c.wanted == want::shared ? places.SharedTemp
                                 : c.wanted == want::cache  ? places.Cache
                                                            : "";
    if (c.wanted == want::none) {
      ASSERT_FALSE(got.has_value()) << c.name << ": got " << got->Path;
      // With no cache place the shared folder's error is returned: the owner mismatch sets EACCES,
      // hence this text.
      EXPECT_EQ(got.error().Message, "open " + places.SharedTemp + ": Permission denied") << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message;
    EXPECT_EQ(got->Path, expected) << c.name;
    struct stat st {};
    ASSERT_EQ(fstat(got->Fd, &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_uid, geteuid()) << c.name;
    // The mask 07777 takes in the setuid, setgid and sticky bits, so 02700 would fail as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    EXPECT_EQ(modeOf(got->Path), 0700u) << c.name;
    // privateFolder has no destructor, so the descriptor stays open until the caller closes it.
    close(got->Fd);
  }
}

}  // namespace
}  // namespace glimro::platform
