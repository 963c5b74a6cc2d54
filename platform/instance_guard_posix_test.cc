// The guard on POSIX: a lock in a private folder, which a holder's death frees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/instance_guard.h"
#include "platform/posix_test_util.h"
#include "platform/scratch_test_util.h"

namespace glimro::platform {
namespace {

namespace fs = std::filesystem;
using glimro::testing::envOverride;
using glimro::testing::scratchFolder;

// A guard name that no other test run uses.
std::string guardName(std::string_view what) {
  return "glimro-test-" + std::string(what) + "-" + std::to_string(getpid());
}

// The guard is a lock file of mode 0600 in the private runtime folder. (How holders see it,
// on every system, is in instance_guard_test.cc.)
TEST(Guard, IsAPrivateLockFileInTheRuntimeFolder) {
  scratchFolder runtime;
  envOverride env;
  // createGuard looks for its folder anew on each call, so the variable must be set before the
  // first one.
  env.set("XDG_RUNTIME_DIR", runtime.utf8());
  const std::string name = guardName("lock");

  auto first = createGuard(name);
  ASSERT_TRUE(first.has_value()) << first.error().Message;
  EXPECT_FALSE(first->alreadyExists());
  EXPECT_EQ(modeOf(runtime / (name + ".lock")), 0600u);

  // A flock belongs to one opening of the file, and createGuard opens it anew each time, so the
  // second call meets EWOULDBLOCK even within one process.
  auto second = createGuard(name);
  ASSERT_TRUE(second.has_value()) << second.error().Message;
  EXPECT_TRUE(second->alreadyExists());
}

TEST(Guard, VanishesWithAHolderThatDies) {
  scratchFolder runtime;
  envOverride env;
  env.set("XDG_RUNTIME_DIR", runtime.utf8());
  const std::string name = guardName("child");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto g = createGuard(name);
    // An error and a guard that is already held both send 'n'; the parent goes on only with 'y'.
    char c = (g && !g->alreadyExists()) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    // Keeps g in scope, and so the lock held, until the parent's SIGKILL, which runs no
    // destructor: only the system's closing of the descriptor can free it.
    pause();
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that dies before writing makes the
  // read return 0 instead of blocking.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y') << "the child could not take the guard";

  // The temporary guard found the lock taken and so keeps no descriptor; it cannot disturb the
  // check after the kill.
  EXPECT_TRUE(createGuard(name)->alreadyExists());
  kill(child, SIGKILL);
  // kill returns before the child is gone; once it is reaped, its descriptors are closed and the
  // lock is free.
  waitpid(child, nullptr, 0);
  auto after = createGuard(name);
  ASSERT_TRUE(after.has_value()) << after.error().Message;
  EXPECT_FALSE(after->alreadyExists());
}

TEST(Guard, UnsafeRuntimeFolderFallsBackToThePrivateFolder) {
  scratchFolder runtime;
  chmod(runtime.path().c_str(), 0755);  // others may enter: not private
  envOverride env;
  env.set("XDG_RUNTIME_DIR", runtime.utf8());
  const std::string name = guardName("fallback");
  const std::string privateFolder = "/tmp/glimro-dice-" + std::to_string(geteuid());

  auto g = createGuard(name);
  ASSERT_TRUE(g.has_value()) << g.error().Message;
  EXPECT_FALSE(g->alreadyExists());
  EXPECT_FALSE(fs::exists(runtime / (name + ".lock")));
  EXPECT_EQ(modeOf(privateFolder), 0700u);
  EXPECT_EQ(modeOf(privateFolder + "/" + name + ".lock"), 0600u);
  EXPECT_TRUE(createGuard(name)->alreadyExists());
  // release only closes the descriptor and leaves the file, which lies outside the scratch folder,
  // so the test unlinks it.
  g->release();
  unlink((privateFolder + "/" + name + ".lock").c_str());
}

TEST(Guard, RefusesNamesThatAreNotAFileName) {
  // The slash check already stops "a/b" and "../x"; "." is caught only by the leading-dot check.
  for (std::string name : {"", "a/b", "../x", "."}) {
    EXPECT_FALSE(createGuard(name).has_value()) << "name " << name;
  }
}

}  // namespace
}  // namespace glimro::platform
