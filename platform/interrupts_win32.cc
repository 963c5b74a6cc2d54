// Interrupts on Windows: the console's control handler reports Ctrl+C, Ctrl+Break and the
// closing of the console to the one subscription.
#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/interrupts.h"

namespace glimro::platform {
namespace {

using namespace std::chrono_literals;

// How long a closing console waits for the program to unwind before Windows ends it (the
// system allows about five seconds).
constexpr auto kCloseUnwindWait = 4500ms;

// The one subscription that the console's control handler reports to.
struct interruptWaiter {
  std::function<void()> OnInterrupt;
};

std::mutex activeLock;
std::shared_ptr<interruptWaiter> active;

// Runs on a thread that the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  std::shared_ptr<interruptWaiter> w;
  {
    std::lock_guard lock(activeLock);
    w = active;
  }
  if (!w) return FALSE;  // not subscribed: the default handling ends the program
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      w->OnInterrupt();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once this returns: the program stops and unwinds in the
      // meantime, and its own exit ends this wait.
      w->OnInterrupt();
      std::this_thread::sleep_for(kCloseUnwindWait);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct interruptSubscription::state {
  explicit state(std::function<void()> onInterrupt)
      : Waiter(std::make_shared<interruptWaiter>(std::move(onInterrupt))) {}

  std::shared_ptr<interruptWaiter> Waiter;
};

void prepareInterrupts() {
  // A program started with Ctrl+C ignored would otherwise keep ignoring it.
  SetConsoleCtrlHandler(nullptr, FALSE);
}

interruptSubscription subscribeInterrupt(std::function<void()> onInterrupt) {
  interruptSubscription sub;
  sub.State = std::make_shared<interruptSubscription::state>(std::move(onInterrupt));
  {
    std::lock_guard lock(activeLock);
    active = sub.State->Waiter;
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  return sub;
}

void interruptSubscription::end() {
  if (!State) return;
  auto w = State->Waiter;
  State.reset();
  std::lock_guard lock(activeLock);
  if (active == w) {
    active.reset();
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  }
}

interruptSubscription::~interruptSubscription() { end(); }

}  // namespace glimro::platform
