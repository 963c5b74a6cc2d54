// The desktop on POSIX: the browser and the error box are helper programs started directly
// (never through a shell).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/launch_file_posix.h"
#include "platform/process.h"
#include "platform/system_posix.h"
#include "platform/test_desktop.h"

extern char** environ;

namespace glimro::platform {
namespace {

using namespace std::chrono_literals;

#ifdef __APPLE__
constexpr const char* kBrowserOpener = "open";  // the desktop's own URL opener
#else
constexpr const char* kBrowserOpener = "xdg-open";  // the desktop's own URL opener
#endif
// Program that shows the error box when a display is available.
constexpr const char* kDialogProgram = "zenity";
// Caption of the error box.
constexpr const char* kErrorCaption = "テイマーとペルキア検索";
// How long openBrowser waits for the opener; some openers run the browser in the
// foreground, and then the browser counts as started once this has passed.
constexpr auto kOpenerWait = 10s;
// How often a running opener is looked at.
constexpr auto kOpenerPoll = 10ms;
// How often the openers that outlived openBrowser are looked at.
constexpr auto kReaperPoll = 500ms;
// openBrowser's code when the launch file cannot be written (no private folder, a full
// disk): beyond the exit codes of a program, so that it never reads as the opener's.
constexpr int kLaunchFileFailed = 1000;

// Starts program with args (args[0] is the program's name, looked up on PATH) with its
// standard streams on /dev/null and the signal handling of a fresh process, so that what it
// starts (a browser) is not left with our blocked or ignored signals. Returns its pid or the
// errno of the failed start.
std::expected<pid_t, int> spawnQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(rc);
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(rc);
  }
  int rc = 0;
  for (int fd = 0; fd <= 2 && rc == 0; ++fd)
    rc = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                          0);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults = interruptSignals();
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// The exit code of a finished child: its status, or 128 + signal when a signal ended it.
int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

int waitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  return exitCode(status);
}

// Collects the openers that outlive openBrowser (they keep the browser in the foreground),
// so that none is left a zombie. Its one thread looks at them every kReaperPoll and is
// joined when the program ends; an opener still running then is the system's to collect.
class openerReaper {
 public:
  openerReaper() = default;
  openerReaper(const openerReaper&) = delete;
  openerReaper& operator=(const openerReaper&) = delete;
  ~openerReaper() {
    {
      std::lock_guard lock(Mutex);
      Stop = true;
    }
    Wake.notify_one();
    if (Thread.joinable()) Thread.join();
  }

  // Hands pid over; the thread starts with the first one. Throws std::system_error when no
  // thread can be started (the opener is then left until the program ends).
  void add(pid_t pid) {
    std::lock_guard lock(Mutex);
    Openers.push_back(pid);
    if (!Thread.joinable()) Thread = std::thread([this] { run(); });
    Wake.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(Mutex);
    while (!Stop) {
      if (Openers.empty()) {
        Wake.wait(lock, [this] { return Stop || !Openers.empty(); });
        continue;
      }
      Wake.wait_for(lock, kReaperPoll, [this] { return Stop; });
      std::erase_if(Openers, [](pid_t pid) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        return done == pid || (done < 0 && errno != EINTR);
      });
    }
  }

  std::mutex Mutex;
  std::condition_variable Wake;
  std::vector<pid_t> Openers;  // guarded by Mutex
  bool Stop = false;           // guarded by Mutex
  std::thread Thread;          // started by add, under Mutex
};

openerReaper& reaper() {
  static openerReaper one;
  return one;
}

}  // namespace

status openBrowser(const std::string& url) {
  auto launch = writeLaunchFile(url);
  if (!launch) return browserFailed(kLaunchFileFailed);
  if (auto tested = openOnTestDesktop(*launch)) return *tested;
  auto pid = spawnQuiet({kBrowserOpener, *launch});
  if (!pid) return browserFailed(pid.error() != 0 ? pid.error() : 127);

  const auto until = std::chrono::steady_clock::now() + kOpenerWait;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      int code = exitCode(status);
      if (code != 0) return browserFailed(code);
      return {};
    }
    if (done < 0 && errno != EINTR) return browserFailed(127);
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(kOpenerPoll);
  }
  // Still running: the opener keeps the browser in the foreground. The browser is up; the
  // reaper collects the opener when it ends.
  try {
    reaper().add(*pid);
  } catch (const std::system_error&) {
  }
  return {};
}

void forgetBrowserLaunch(const std::string& url) { removeLaunchFiles(url); }

void restrictLibrarySearch() {}

void showError(const std::string& message) {
  if (showOnTestDesktop(message)) return;
  writeStandardError(message + "\n");
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool display = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
  if (!display) return;
  // A missing dialog program fails the start; the message is on standard error already.
  auto pid = spawnQuiet({kDialogProgram, "--error", "--no-markup",
                         std::string("--title=") + kErrorCaption, "--text=" + message});
  if (pid) waitChild(*pid);
}

}  // namespace glimro::platform
