// The process on POSIX: its arguments, standard error, environment, id, random source,
// allocator, thread priority and descriptor limit.
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process.h"
#include "platform/system_posix.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace glimro::platform {

std::int64_t processId() { return getpid(); }

void endProcessNow(int code) { _exit(code); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool writeStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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

}  // namespace glimro::platform
