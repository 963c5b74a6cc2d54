// Interrupts on POSIX: SIGINT and SIGTERM are blocked in every thread and waited for by a
// thread of the subscription's own.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/interrupts.h"
#include "platform/system_posix.h"

namespace glimro::platform {
namespace {

// Longest wait of the interrupt thread before it looks whether it was ended.
constexpr long kInterruptPollNanoseconds = 50'000'000;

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
  explicit state(std::function<void()> onInterrupt) : Waiter(std::make_shared<interruptWaiter>()) {
    Waiter->OnInterrupt = std::move(onInterrupt);
  }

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

void prepareInterrupts() {
  sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// No signal ends the process on its own after a while: onEnding is not needed here.
interruptSubscription subscribeInterrupt(std::function<void()> onInterrupt,
                                         std::function<void()> /*onEnding*/) {
  interruptSubscription sub;
  sub.State = std::make_shared<interruptSubscription::state>(std::move(onInterrupt));
  try {
    sub.State->Thread = std::thread([w = sub.State->Waiter] { waitForInterrupts(w); });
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

}  // namespace glimro::platform
