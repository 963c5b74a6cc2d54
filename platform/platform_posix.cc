// Linux (and other POSIX) side of the platform layer: the guard is a flock on a file in a
// private per-user folder, the browser and the error box are helper programs started
// directly (never through a shell), interrupts are waited for by a thread of their own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
// Longest wait of the interrupt thread before it looks whether it was ended.
constexpr long kInterruptPollNanoseconds = 50'000'000;
// Fallback folder for the guard when there is no usable runtime folder: prefix + uid.
constexpr const char* kPrivateTmpPrefix = "/tmp/glimro-dice-";

std::string systemText(int err) { return std::system_category().message(err); }

// "op path: text", the form in which file errors reach the user.
error pathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text.append(" ").append(path).append(": ").append(systemText(err));
  return error(std::move(text));
}

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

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

// Opens a folder fit to hold the guard's lock: a directory owned by this user that nobody
// else may enter (mode 0700). The runtime folder may be a link the user set up; the private
// folder in /tmp, which anyone could have made first, may not.
int openPrivateFolder(const std::string& path, bool followLinks) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  int fd = open(path.c_str(), flags);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != 0700) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

result<int> openGuardFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); isAbsolute(runtime)) {
    if (int fd = openPrivateFolder(runtime, true); fd >= 0) return fd;
  }
  std::string folder = kPrivateTmpPrefix + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder must be exactly 0700.
    chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    return std::unexpected(pathError("mkdir", folder, errno));
  }
  int fd = openPrivateFolder(folder, false);
  if (fd < 0) {
    int err = errno == ELOOP ? EACCES : errno;
    return std::unexpected(pathError("open", folder, err));
  }
  return fd;
}

// The folder of the test desktop, when tests have put one in place.
std::optional<std::string> testDesktop() {
  auto folder = environmentValue(std::string(kTestDesktopVariable));
  if (!folder || folder->empty()) return std::nullopt;
  return folder;
}

}  // namespace

result<std::string> cacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); isAbsolute(cache)) return cache;
  if (const char* home = std::getenv("HOME"); isAbsolute(home)) {
    std::string folder = home;
    if (folder.back() != '/') folder += '/';
    return folder + ".cache";
  }
  return fail("neither $XDG_CACHE_HOME nor $HOME is an absolute path");
}

std::vector<std::string> cacheFolderVariables() { return {"XDG_CACHE_HOME", "HOME"}; }

status openBrowser(const std::string& url) {
  auto failed = [](int code) {
    return fail("標準ブラウザーの起動に失敗しました（" + std::to_string(code) + "）");
  };
  if (auto desktop = testDesktop()) {
    std::ofstream(*desktop + "/opened", std::ios::binary | std::ios::trunc) << url;
    std::ifstream fails(*desktop + "/browser-fails");
    if (int code = 0; fails >> code) return failed(code);
    return {};
  }
  auto pid = spawnQuiet({kBrowserOpener, url});
  if (!pid) return failed(pid.error() != 0 ? pid.error() : 127);

  const auto until = std::chrono::steady_clock::now() + kOpenerWait;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      int code = exitCode(status);
      if (code != 0) return failed(code);
      return {};
    }
    if (done < 0 && errno != EINTR) return failed(127);
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(kOpenerPoll);
  }
  // Still running: the opener keeps the browser in the foreground. The browser is up; a
  // thread of its own collects the opener when it ends, so that no zombie is left.
  try {
    std::thread([p = *pid] { waitChild(p); }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

void showError(const std::string& message) {
  if (auto desktop = testDesktop()) {
    std::ofstream(*desktop + "/errors", std::ios::binary | std::ios::app) << message << "\n";
    return;
  }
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

std::int64_t processId() { return getpid(); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void reachConsole() {}

void writeStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

status secureRandom(std::span<std::byte> out) {
  while (!out.empty()) {
    ssize_t n = getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("getrandom: " + systemText(errno));
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

instanceGuard::instanceGuard(instanceGuard&& other) noexcept
    : Handle(other.Handle), AlreadyExists(other.AlreadyExists) {
  other.Handle = -1;
}

instanceGuard& instanceGuard::operator=(instanceGuard&& other) noexcept {
  if (this != &other) {
    release();
    Handle = other.Handle;
    AlreadyExists = other.AlreadyExists;
    other.Handle = -1;
  }
  return *this;
}

instanceGuard::~instanceGuard() { release(); }

void instanceGuard::release() {
  if (Handle >= 0) close(static_cast<int>(Handle));
  Handle = -1;
}

result<instanceGuard> createGuard(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.'))
    return fail("invalid guard name: " + name);
  auto folder = openGuardFolder();
  if (!folder) return std::unexpected(folder.error());
  std::string file = name + ".lock";
  int fd = openat(*folder, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int openErr = errno;
  close(*folder);
  if (fd < 0) return std::unexpected(pathError("open", file, openErr));

  instanceGuard guard;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    close(fd);
    if (err != EWOULDBLOCK) return std::unexpected(pathError("flock", file, err));
    guard.AlreadyExists = true;
    return guard;
  }
  guard.Handle = fd;
  return guard;
}

namespace {

// What the interrupt thread shares with its subscription; outlives a detached thread.
struct interruptWaiter {
  std::function<void()> OnInterrupt;
  std::atomic<bool> Ended{false};
};

void waitForInterrupts(const std::shared_ptr<interruptWaiter>& w) {
  sigset_t set = interruptSignals();
  // Normally inherited from prepareInterrupts; blocked here too so that sigtimedwait is the
  // only taker of the signals in this thread.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  timespec timeout{0, kInterruptPollNanoseconds};
  while (!w->Ended.load()) {
    int sig = sigtimedwait(&set, nullptr, &timeout);
    if (sig < 0) continue;  // time-out or EINTR: look at Ended again
    if (w->Ended.load()) {
      // Taken after the end: hand it back so that default handling applies.
      kill(getpid(), sig);
      break;
    }
    w->OnInterrupt();
  }
}

}  // namespace

struct interruptSubscription::state {
  std::shared_ptr<interruptWaiter> Waiter;
  std::thread Thread;

  // Stops the thread once; the thread itself only lets go of it.
  void stop() {
    if (Waiter->Ended.exchange(true) || !Thread.joinable()) return;
    if (Thread.get_id() == std::this_thread::get_id()) {
      Thread.detach();  // ended from the callback: the thread ends after it returns
    } else {
      Thread.join();
    }
  }
  // A subscription dropped without end() (overwritten by a move) still stops its thread.
  ~state() { stop(); }
};

void tuneMemory() {
#ifdef __GLIBC__
  // Each API call reads its workbook on a thread of its own. By default glibc gives large
  // blocks back to the system at once (mmap above 128 KiB, trim above 128 KiB free), so
  // every call faulted its tens of megabytes in afresh. Keep them in two shared arenas.
  constexpr int kKeepBelow = 64 << 20;   // blocks below this come from the heap
  constexpr int kTrimAbove = 256 << 20;  // free heap kept up to this much
  mallopt(M_MMAP_THRESHOLD, kKeepBelow);
  mallopt(M_TRIM_THRESHOLD, kTrimAbove);
  mallopt(M_ARENA_MAX, 2);
#endif
}

void lowerThreadPriority() {
#ifdef __linux__
  // On Linux a nice value belongs to the thread that sets it.
  constexpr int kWorkerNice = 10;
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
#endif
}

void returnFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void raiseOpenFileLimit() {
  // The usual soft limit of 1,024 descriptors would refuse connections well before a
  // thousand open pages; the hard limit is what the system grants this user.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void prepareInterrupts() {
  sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

interruptSubscription subscribeInterrupt(std::function<void()> onInterrupt) {
  interruptSubscription sub;
  sub.State = std::make_shared<interruptSubscription::state>();
  auto w = std::make_shared<interruptWaiter>();
  w->OnInterrupt = std::move(onInterrupt);
  sub.State->Waiter = w;
  try {
    sub.State->Thread = std::thread([w] { waitForInterrupts(w); });
  } catch (const std::system_error&) {
    // Without a thread the interrupt keeps its default effect, which ends the program.
  }
  return sub;
}

void interruptSubscription::end() {
  if (!State) return;
  State->stop();
  // Back to default handling: the signals end the program again.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t set = interruptSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

interruptSubscription::~interruptSubscription() { end(); }

void keepFromChildren(std::intptr_t socket) {
  int fd = static_cast<int>(socket);
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

result<listeningSocket> listenLoopback(std::uint16_t port) {
  auto failed = [port](int err) {
    return fail("listen tcp4 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err));
  };
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(errno);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  socklen_t size = sizeof at;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    int err = errno;
    ::close(fd);
    return failed(err);
  }
  return listeningSocket{fd, ntohs(at.sin_port)};
}

void closeSocket(std::intptr_t socket) {
  if (socket >= 0) ::close(static_cast<int>(socket));
}

status createFolders(const std::string& folder, unsigned mode) {
  struct stat st;
  if (folder.empty() || (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return {};
  // Each missing folder from the top down, so that every new one gets mode.
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string part = folder.substr(0, end);
    if (!part.empty() && part.back() != '/' &&
        mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0) {
      // An existing folder is fine whatever mkdir said (EACCES or EROFS above a home).
      int err = errno;
      bool isFolder = stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (!isFolder)
        return std::unexpected(pathError("mkdir", part, err == EEXIST ? ENOTDIR : err));
    }
    if (end == std::string::npos) return {};
  }
}

namespace {

// Writes all of bytes to the open fd and closes it.
status writeAndClose(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return std::unexpected(pathError("write", path, err));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0) return std::unexpected(pathError("close", path, errno));
  return {};
}

}  // namespace

status writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  return writeAndClose(fd, path, bytes);
}

status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC,
                static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  auto written = writeAndClose(fd, path, bytes);
  if (!written) unlink(path.c_str());
  return written;
}

result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
  // Not blocking, so that opening a named pipe with no writer returns at once.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  struct stat st {};
  const int statErr = fstat(fd, &st) != 0   ? errno
                      : S_ISREG(st.st_mode) ? 0
                      : S_ISDIR(st.st_mode) ? EISDIR
                                            : EINVAL;
  if (statErr != 0) {
    close(fd);
    return std::unexpected(pathError("read", path, statErr));
  }
  std::string bytes;
  bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size)));
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() >= limit) break;
      // The file grew since it was looked at: read on up to the limit.
      bytes.resize(std::min(limit, bytes.size() + (1 << 20)));
    }
    ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return std::unexpected(pathError("read", path, err));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(have);
  return bytes;
}

status renameReplacing(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(pathError("rename", from + " " + to, errno));
  return {};
}

}  // namespace glimro::platform
