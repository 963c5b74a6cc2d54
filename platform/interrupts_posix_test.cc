// Interrupts on POSIX, each test in a forked child so that the test runner keeps its own
// signal handling.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/interrupts.h"
#include "platform/posix_test_util.h"

namespace glimro::platform {
namespace {

using namespace std::chrono_literals;

// Runs body in a forked child and gives its wait status; the test runner keeps its own
// signal handling whatever the child does with its own.
template <typename F>
int inChild(F body) {
  pid_t child = fork();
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
  for (int i = 0; i < 500 && flag.load() < want; ++i) std::this_thread::sleep_for(10ms);
  return flag.load() >= want;
}

TEST(Interrupt, SubscriptionCatchesTheSignalUntilEnded) {
  for (int sig : {SIGINT, SIGTERM}) {
    int status = inChild([sig] {
      prepareInterrupts();
      int fds[2];
      if (pipe(fds) != 0) return 10;
      close(fds[0]);
      if (write(fds[1], "x", 1) != -1 || errno != EPIPE) return int{kPipeNotIgnored};

      std::atomic<int> fired{0};
      auto sub = subscribeInterrupt([&] { ++fired; });
      kill(getpid(), sig);
      if (!waitFlag(fired, 1)) return int{kNotFired};
      kill(getpid(), sig);  // still caught: a second interrupt reaches the callback too
      if (!waitFlag(fired, 2)) return int{kNotFired};
      sub.end();
      kill(getpid(), sig);
      std::this_thread::sleep_for(1s);
      return int{kSurvivedEnd};
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << strsignal(sig) << ": child " << describe(status);
  }
}

TEST(Interrupt, EndedFromItsOwnCallback) {
  int status = inChild([] {
    prepareInterrupts();
    std::atomic<int> fired{0};
    interruptSubscription sub;
    // The subscription's thread starts before sub holds it: the callback reads sub only
    // after the assignment is published (a signal orders nothing between the two threads).
    std::mutex published;
    {
      std::lock_guard lock(published);
      sub = subscribeInterrupt([&] {
        std::lock_guard seen(published);
        sub.end();  // must not wait for itself
        ++fired;
      });
    }
    kill(getpid(), SIGINT);
    if (!waitFlag(fired, 1)) return int{kNotFired};
    sub.end();  // the main thread's own end restores its default handling
    kill(getpid(), SIGINT);
    std::this_thread::sleep_for(1s);
    return int{kSurvivedEnd};
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "child " << describe(status);
}

}  // namespace
}  // namespace glimro::platform
