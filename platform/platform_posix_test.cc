/*
 * Tests the POSIX side of the platform layer with real folders, processes and signals. envOverride
 * and tempFolder undo on destruction what a test changed, and fakePrograms joins the two: it puts
 * scripts first on PATH that record their arguments and signal state, which the test reads back
 * after the call. What ends in a deadly signal, or needs a holder that dies, runs in a forked
 * child, and the parent judges its wait status. Environment, umask and signal handling belong to
 * the whole process, so these tests must not run side by side in threads of one process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace glimro::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets environment variables for one test and puts the old values back afterwards.
class envOverride {
 public:
  envOverride() = default;
  // A copy would put the same old values back a second time, perhaps over a later change.
  envOverride(const envOverride&) = delete;
  envOverride& operator=(const envOverride&) = delete;
  ~envOverride() {
    // A variable that did not exist before is removed again, not left as an empty string, which
    // code under test may treat differently.
    for (auto& [name, old] : Saved) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, std::optional<std::string> value) {
    // Only the first change of a name saves its value. fakePrograms sets PATH and a test may then
    // narrow it; what comes back is the PATH from before both.
    if (!Saved.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // Copied at once, since the setenv or unsetenv below may invalidate what getenv points to.
      Saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> Saved;
};

// A fresh folder (mode 0700) removed with everything in it at the end of the test.
class tempFolder {
 public:
  tempFolder() {
    // mkdtemp replaces the six X in the string itself, so the pattern must be a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "glimro-platform-XXXXXX").string();
    Path = mkdtemp(pattern.data());
  }
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;
  ~tempFolder() {
    // With an error code a failed removal does not throw, which in a destructor would end the
    // program.
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  // The slash is added even for an empty name, so Dir / "" is the folder itself. The operator
  // binds tighter than +, so "open " + Dir / "f" needs no parentheses.
  std::string operator/(std::string_view name) const { return Path + "/" + std::string(name); }
  const std::string& path() const { return Path; }

 private:
  std::string Path;
};

// A file that cannot be opened reads as empty text; where the difference matters, test for
// existence as well.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  // 0xFFFF lies outside the 07777 mask, so a missing file never matches an expected mode.
  if (stat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

void writeScript(const std::string& path, const std::string& body) {
  // bash, not dash: dash clears the signal mask that it inherited, bash hands it on.
  std::ofstream(path) << "#!/bin/bash\n" << body;
  // The temporary stream has closed the file by now; starting a script that is still open for
  // writing can fail with ETXTBSY.
  chmod(path.c_str(), 0755);
}

// The arguments a fake helper program wrote to FAKE_RECORD, each ended by a NUL.
std::vector<std::string> recordedArgs(const std::string& path) {
  std::vector<std::string> args;
  // An argument may hold spaces or line breaks but never a NUL, so splitting there restores the
  // arguments exactly. The last NUL adds no empty one: "a b", NUL, "c", NUL gives two.
  std::string all = readAll(path), arg;
  std::istringstream in(all);
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// Waits up to `limit` for child; kills it when it is still running then.
int waitOrKill(pid_t child, std::chrono::milliseconds limit) {
  int status = 0;
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(10ms);
  }
  // SIGKILL cannot be blocked or caught, so the wait below is sure to end. The status then shows
  // SIGKILL, which a test expecting another signal reports as a failure instead of hanging.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return status;
}

TEST(CacheFolder, FollowsTheEnvironment) {
  struct testCase {
    const char* name;
    std::optional<std::string> xdg, home;
    std::optional<std::string> want;  // nullopt: an error
  };
  const testCase cases[] = {
      {"xdg absolute", "/x/cache", "/home/u", "/x/cache"},
      {"xdg relative falls to home", "x/cache", "/home/u", "/home/u/.cache"},
      {"xdg empty falls to home", "", "/home/u", "/home/u/.cache"},
      {"home with trailing slash", std::nullopt, "/home/u/", "/home/u/.cache"},
      {"home relative", std::nullopt, "home/u", std::nullopt},
      {"home empty", "", "", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Made anew in each round, so that one case's variables are put back before the next begins.
    envOverride env;
    env.set("XDG_CACHE_HOME", c.xdg);
    env.set("HOME", c.home);
    auto got = cacheFolder();
    if (c.want) {
      // The argument of value_or is evaluated even on success, and error() may be called only on a
      // failure, hence the inner condition.
      EXPECT_EQ(got.value_or("<error: " + (got ? "" : got.error().Message) + ">"), *c.want)
          << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name << ": got " << got.value_or("");
    }
  }
}

TEST(SecureRandom, FillsAndDiffers) {
  std::array<std::byte, 64> a{}, b{};
  ASSERT_TRUE(secureRandom(a).has_value());
  ASSERT_TRUE(secureRandom(b).has_value());
  // Two draws of 512 random bits agree by chance once in 2^512; equality means that the buffers
  // were not filled.
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::byte, 64>{}));
  EXPECT_TRUE(secureRandom({}).has_value());
}

TEST(ProcessId, IsThisProcess) { EXPECT_EQ(processId(), getpid()); }

// A guard name that no other test run uses.
std::string guardName(std::string_view what) {
  return "glimro-test-" + std::string(what) + "-" + std::to_string(getpid());
}

TEST(Guard, SecondHolderSeesItUntilReleased) {
  tempFolder runtime;
  envOverride env;
  env.set("XDG_RUNTIME_DIR", runtime.path());
  const std::string name = guardName("second");

  auto first = createGuard(name);
  ASSERT_TRUE(first.has_value()) << first.error().Message;
  EXPECT_FALSE(first->alreadyExists());
  EXPECT_EQ(modeOf(runtime / (name + ".lock")), 0600u);

  // flock belongs to the open file, not to the process, so a second open of the same file
  // conflicts even within one process.
  auto second = createGuard(name);
  ASSERT_TRUE(second.has_value()) << second.error().Message;
  EXPECT_TRUE(second->alreadyExists());

  instanceGuard moved = std::move(*first);  // the hold travels with the object
  EXPECT_TRUE(createGuard(name)->alreadyExists());
  moved.release();
  // The first release set Handle to -1, so this one closes nothing; otherwise it could close an
  // unrelated descriptor that had since been given the same number.
  moved.release();

  // The .lock file is still there after the release. The lock on it counts, not its existence.
  auto third = createGuard(name);
  ASSERT_TRUE(third.has_value()) << third.error().Message;
  EXPECT_FALSE(third->alreadyExists());
}

TEST(Guard, VanishesWithAHolderThatDies) {
  tempFolder runtime;
  envOverride env;
  env.set("XDG_RUNTIME_DIR", runtime.path());
  const std::string name = guardName("child");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto g = createGuard(name);
    char c = (g && !g->alreadyExists()) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    // Holds the guard until SIGKILL. No destructor runs then, so it must be the system's closing
    // of the descriptor that frees the lock.
    pause();
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // waiting forever.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y') << "the child could not take the guard";

  EXPECT_TRUE(createGuard(name)->alreadyExists());
  kill(child, SIGKILL);
  // Once the child is collected its descriptors are closed, so the next attempt does not race with
  // its death.
  waitpid(child, nullptr, 0);
  auto after = createGuard(name);
  ASSERT_TRUE(after.has_value()) << after.error().Message;
  EXPECT_FALSE(after->alreadyExists());
}

TEST(Guard, UnsafeRuntimeFolderFallsBackToThePrivateFolder) {
  tempFolder runtime;
  chmod(runtime.path().c_str(), 0755);  // others may enter: not private
  envOverride env;
  env.set("XDG_RUNTIME_DIR", runtime.path());
  const std::string name = guardName("fallback");
  const std::string privateFolder = "/tmp/glimro-dice-" + std::to_string(geteuid());

  auto g = createGuard(name);
  ASSERT_TRUE(g.has_value()) << g.error().Message;
  EXPECT_FALSE(g->alreadyExists());
  EXPECT_FALSE(fs::exists(runtime / (name + ".lock")));
  EXPECT_EQ(modeOf(privateFolder), 0700u);
  EXPECT_EQ(modeOf(privateFolder + "/" + name + ".lock"), 0600u);
  EXPECT_TRUE(createGuard(name)->alreadyExists());
  g->release();
  // This lock file lies in the user's real fallback folder, which no tempFolder removes.
  unlink((privateFolder + "/" + name + ".lock").c_str());
}

TEST(Guard, RefusesNamesThatAreNotAFileName) {
  // "../x" is refused for its slash and "." for its leading dot. The check comes before the guard
  // folder is opened, so no runtime folder is set up here.
  for (std::string name : {"", "a/b", "../x", "."}) {
    EXPECT_FALSE(createGuard(name).has_value()) << "name " << name;
  }
}

// Runs body in a forked child and gives its wait status; the test runner keeps its own
// signal handling whatever the child does with its own.
template <typename F>
int inChild(F body) {
  pid_t child = fork();
  // _exit skips the exit handlers and buffered output copied from the runner, which would
  // otherwise appear twice.
  if (child == 0) _exit(body());
  return waitOrKill(child, 10s);
}

// Child exit codes of the interrupt tests.
enum : int {
  kNotFired = 1,       // the callback never ran
  kSurvivedEnd = 2,    // the signal after end() did not end the process
  kPipeNotIgnored = 3  // a write to a closed pipe did not give EPIPE
};

std::string describe(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// Waits up to a few seconds for flag.
bool waitFlag(const std::atomic<int>& flag, int want) {
  // 500 rounds of 10 ms are about 5 s, less than the 10 s that inChild grants, so a missed
  // callback ends as kNotFired and not as a kill.
  for (int i = 0; i < 500 && flag.load() < want; ++i) std::this_thread::sleep_for(10ms);
  return flag.load() >= want;
}

TEST(Interrupt, SubscriptionCatchesTheSignalUntilEnded) {
  for (int sig : {SIGINT, SIGTERM}) {
    int status = inChild([sig] {
      // Must come before the subscription: the new thread inherits the blocked signals, and one
      // sent before it waits stays pending instead of ending the child.
      prepareInterrupts();
      int fds[2];
      if (pipe(fds) != 0) return 10;
      close(fds[0]);
      // The read end is closed, so this write raises SIGPIPE, which would end the child were it
      // not ignored.
      if (write(fds[1], "x", 1) != -1 || errno != EPIPE) return int{kPipeNotIgnored};

      std::atomic<int> fired{0};
      auto sub = subscribeInterrupt([&] { ++fired; });
      kill(getpid(), sig);
      // The second signal must wait for the first callback: a standard signal that is already
      // pending is not queued again, and two could arrive as one.
      if (!waitFlag(fired, 1)) return int{kNotFired};
      kill(getpid(), sig);  // still caught: a second interrupt reaches the callback too
      if (!waitFlag(fired, 2)) return int{kNotFired};
      // Joins the waiting thread, which looks at Ended about every 50 ms, then restores default
      // handling and unblocks the signals in this thread.
      sub.end();
      kill(getpid(), sig);
      std::this_thread::sleep_for(1s);
      return int{kSurvivedEnd};
    });
    // Success is death by the signal itself; an exit code tells which step went wrong.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << strsignal(sig) << ": child " << describe(status);
  }
}

TEST(Interrupt, EndedFromItsOwnCallback) {
  int status = inChild([] {
    prepareInterrupts();
    std::atomic<int> fired{0};
    // Declared first so that the callback can refer to it. The signal is sent only after the
    // assignment, so the callback finds the finished subscription.
    interruptSubscription sub;
    sub = subscribeInterrupt([&] {
      sub.end();  // must not wait for itself
      ++fired;
    });
    kill(getpid(), SIGINT);
    if (!waitFlag(fired, 1)) return int{kNotFired};
    // The signal mask belongs to a thread, and the callback's end unblocked only the waiting one.
    // Ended is already set, so this call skips the join and unblocks the signals here.
    sub.end();  // the main thread's own end restores its default handling
    kill(getpid(), SIGINT);
    std::this_thread::sleep_for(1s);
    return int{kSurvivedEnd};
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "child " << describe(status);
}

// A folder on PATH with fake helper programs that record their arguments.
class fakePrograms {
 public:
  explicit fakePrograms(bool withPrograms = true) {
    const std::string record = Dir / "record";
    if (withPrograms) {
      // The signal lines let a test see what the program inherited.
      std::string body = "printf '%s\\0' \"$@\" > '" + record +
                         "'\ngrep -E '^Sig(Blk|Ign):' /proc/self/status > '" + record +
                         ".status'\nexit ${FAKE_EXIT:-0}\n";
      // Both names, because openBrowser uses "open" on macOS and "xdg-open" elsewhere.
      writeScript(Dir / "xdg-open", body);
      writeScript(Dir / "open", body);
      writeScript(Dir / "zenity", body);
    }
    // The fakes come first to win over real programs; the system folders are for the scripts'
    // grep. A test that narrows PATH to Dir still gets the arguments, as printf is built into
    // bash, but no signal masks.
    Env.set("PATH", Dir.path() + ":/usr/bin:/bin");
  }
  std::vector<std::string> args() const { return recordedArgs(Dir / "record"); }
  bool ran() const { return fs::exists(Dir / "record"); }
  // The hexadecimal mask of a /proc status line such as "SigBlk:".
  unsigned long long mask(std::string_view key) const {
    std::istringstream in(readAll(Dir / "record.status"));
    std::string k, v;
    while (in >> k >> v)
      if (k == key) return std::stoull(v, nullptr, 16);
    // All bits set when the key is missing, so that a check for a cleared bit fails rather than
    // passes on absent data.
    return ~0ull;
  }
  envOverride Env;
  tempFolder Dir;
};

TEST(OpenBrowser, StartsTheOpenerWithTheURLAsOneArgument) {
  fakePrograms fake;
  fake.Env.set("FAKE_EXIT", "0");
  // Through a shell this text would be split at the space and would run touch, leaving a file
  // named pwned.
  const std::string url = "http://127.0.0.1:1/a b;touch pwned$(touch pwned)'\"";
  auto got = openBrowser(url);
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  EXPECT_EQ(fake.args(), std::vector<std::string>{url});
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(OpenBrowser, FailuresCarryTheCode) {
  struct testCase {
    const char* name;
    bool installed;
    const char* exitCode;
    const char* want;
  };
  // The number is the opener's exit code, here 3, or the errno of a failed start: with nothing on
  // PATH that is ENOENT, 2.
  const testCase cases[] = {
      {"opener fails", true, "3", "標準ブラウザーの起動に失敗しました（3）"},
      {"no opener on PATH", false, "0", "標準ブラウザーの起動に失敗しました（2）"},
  };
  for (const auto& c : cases) {
    fakePrograms fake(c.installed);
    fake.Env.set("PATH", fake.Dir.path());  // nothing else to find
    fake.Env.set("FAKE_EXIT", c.exitCode);
    auto got = openBrowser("http://127.0.0.1:1/");
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Message, c.want) << c.name;
  }
}

TEST(OpenBrowser, OpenerGetsAFreshSignalState) {
  fakePrograms fake;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  // The same state that prepareInterrupts leaves. Blocked and ignored signals pass through exec
  // unless the start resets them.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto oldPipe = signal(SIGPIPE, SIG_IGN);
  auto got = openBrowser("http://127.0.0.1:1/");
  // Put back before the first ASSERT, whose early return would leave the runner with these
  // settings.
  signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  ASSERT_TRUE(got.has_value()) << got.error().Message;
  // Signal n is bit n - 1 of the mask: SIGINT (2) and SIGTERM (15) give 0x2 | 0x4000 = 0x4002.
  const auto interrupts = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  EXPECT_EQ(fake.mask("SigBlk:") & interrupts, 0u) << "interrupts left blocked";
  EXPECT_EQ(fake.mask("SigIgn:") & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE left ignored";
}

TEST(ShowError, WritesTheLineAndShowsTheBoxWhenThereIsADisplay) {
  const std::string message = "起動状態の確認に失敗しました：<b>&amp;</b>";
  struct testCase {
    const char* name;
    std::optional<std::string> display, wayland;
    bool installed, wantBox;
  };
  const testCase cases[] = {
      {"no display", std::nullopt, std::nullopt, true, false},
      {"empty display", "", "", true, false},
      {"x11", ":99", std::nullopt, true, true},
      {"wayland", std::nullopt, "wayland-9", true, true},
      {"display without the dialog program", ":99", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    fakePrograms fake(c.installed);
    // Without the system folders an installed zenity cannot be found, so the case without a dialog
    // program holds on every machine.
    fake.Env.set("PATH", fake.Dir.path());
    fake.Env.set("DISPLAY", c.display);
    fake.Env.set("WAYLAND_DISPLAY", c.wayland);
    // Captures descriptor 2 itself, as needed here: writeStandardError writes there directly, past
    // the C++ streams.
    testing::internal::CaptureStderr();
    showError(message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message + "\n") << c.name;
    if (c.wantBox) {
      EXPECT_EQ(fake.args(),
                (std::vector<std::string>{"--error", "--no-markup",
                                          "--title=テイマーとペルキア検索", "--text=" + message}))
          << c.name;
    } else {
      EXPECT_FALSE(fake.ran()) << c.name;
    }
  }
}

class Files : public testing::Test {
 protected:
  // A fixed umask makes the modes independent of the user's own; 022 takes nothing from 0700 or
  // 0600.
  void SetUp() override { OldMask = umask(022); }
  void TearDown() override { umask(OldMask); }
  mode_t OldMask = 0;
  tempFolder Dir;
};

TEST_F(Files, CreateFoldersGivesEachNewFolderTheMode) {
  ASSERT_TRUE(createFolders(Dir / "a/b/c", 0700).has_value());
  for (const char* f : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(Dir / f), 0700u) << f;
  chmod((Dir / "a").c_str(), 0755);
  // At the last slash the part is "a/b/d", which is made; the final part "a/b/d/" ends in a slash
  // and is skipped.
  ASSERT_TRUE(createFolders(Dir / "a/b/d/", 0700).has_value());
  EXPECT_EQ(modeOf(Dir / "a"), 0755u) << "an existing folder keeps its mode";
  EXPECT_EQ(modeOf(Dir / "a/b/d"), 0700u);
}

TEST_F(Files, WriteFileModeAppliesToNewFilesOnly) {
  const std::string path = Dir / "f";
  ASSERT_TRUE(writeFile(path, "first and longer", 0600).has_value());
  EXPECT_EQ(modeOf(path), 0600u);
  chmod(path.c_str(), 0644);
  // The shorter text proves the truncation; without it the file would read "secondand longer".
  ASSERT_TRUE(writeFile(path, "second", 0600).has_value());
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(readAll(path), "second");
  ASSERT_TRUE(writeFile(path, "", 0600).has_value());
  EXPECT_EQ(readAll(path), "");
}

// A new file is never made through whatever stands at its path, a link least of all.
TEST_F(Files, WriteNewFileNeverReusesAPath) {
  const std::string path = Dir / "new";
  ASSERT_TRUE(writeNewFile(path, "x", 0600).has_value());
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(readAll(path), "x");
  // The refusal comes from open, before writeNewFile could reach its unlink, so the earlier file
  // stays.
  EXPECT_FALSE(writeNewFile(path, "y", 0600).has_value());
  EXPECT_EQ(readAll(path), "x");
  const std::string link = Dir / "link";
  // The link points to nothing yet: a plain O_CREAT would make target through it, while O_EXCL
  // fails on the link itself.
  ASSERT_EQ(symlink((Dir / "target").c_str(), link.c_str()), 0);
  EXPECT_FALSE(writeNewFile(link, "z", 0600).has_value());
  EXPECT_FALSE(fs::exists(Dir / "target")) << "the link was followed";
}

// Reads a regular file up to the limit; anything else is refused without waiting on it.
TEST_F(Files, ReadRegularFileOnly) {
  ASSERT_TRUE(writeFile(Dir / "f", "0123456789", 0600).has_value());
  EXPECT_EQ(readRegularFile(Dir / "f", 100), "0123456789");
  // A longer file is cut at the limit without an error: the buffer starts at min(4, 10) = 4 bytes
  // and reading stops once it is full.
  EXPECT_EQ(readRegularFile(Dir / "f", 4), "0123");
  ASSERT_EQ(mkfifo((Dir / "pipe").c_str(), 0600), 0);
  for (const std::string& path : {Dir / "pipe", std::string("/dev/null"), Dir / "", Dir / "none"}) {
    EXPECT_FALSE(readRegularFile(path, 100).has_value()) << path;
  }
}

TEST_F(Files, RenameReplacesTheTarget) {
  ASSERT_TRUE(writeFile(Dir / "new", "new", 0600).has_value());
  ASSERT_TRUE(writeFile(Dir / "old", "old", 0600).has_value());
  ASSERT_TRUE(renameReplacing(Dir / "new", Dir / "old").has_value());
  EXPECT_EQ(readAll(Dir / "old"), "new");
  EXPECT_FALSE(fs::exists(Dir / "new"));
}

TEST_F(Files, ErrorsNameTheOperationThePathAndTheSystemText) {
  ASSERT_TRUE(writeFile(Dir / "file", "x", 0600).has_value());
  struct testCase {
    const char* name;
    status got;
    std::string want;
  };
  // The calls run while the table is built. For "file/sub" the error names "file", the part that
  // mkdir could not make: EEXIST on something that is no folder is reported as ENOTDIR.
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

// A device or a named pipe without a writer is refused at once instead of holding the call.
TEST(ReadRegularFile, RefusesDevicesAndPipes) {
  const fs::path folder = fs::temp_directory_path() / ("glimro-rrf-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path pipe = folder / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Should the read wait on the pipe, a writer comes after a while and ends it, so that the
  // test fails instead of hanging.
  std::atomic<bool> done{false};
  std::thread rescue([&] {
    for (int i = 0; i < 200 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done) return;
    // O_NONBLOCK keeps this open from waiting when nobody reads the pipe. If a reader is stuck,
    // the open succeeds and the close gives it the end of file.
    int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  for (const fs::path& path : {folder, fs::path("/dev/null"), pipe}) {
    // EXPECT, not ASSERT: an early return would destroy the unjoined thread, which ends the whole
    // program.
    EXPECT_FALSE(readRegularFile(path.string(), 1024).has_value()) << path;
  }
  // Set before the join, so that the rescue thread leaves within one 50 ms round instead of after
  // its full 10 s.
  done = true;
  rescue.join();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace glimro::platform
