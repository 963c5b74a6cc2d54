// The user's interrupt (Ctrl+C; on POSIX also SIGTERM), caught for as long as a
// subscription lasts.
#pragma once

#include <functional>
#include <memory>

namespace glimro::platform {

// Calls onInterrupt (on a thread of its own) each time the user interrupts the program. Once
// the subscription is ended, interrupts are no longer caught. On Windows the closing of the
// console and the end of the user's session count as interrupts too, and Windows ends the
// process a few seconds after them: when the subscription has not ended by then, onEnding
// (if given; it must be quick) runs just before the process is let go.
class interruptSubscription {
 public:
  interruptSubscription() = default;
  interruptSubscription(interruptSubscription&&) noexcept = default;
  interruptSubscription& operator=(interruptSubscription&&) noexcept = default;
  ~interruptSubscription();
  // Ends the subscription. Idempotent; safe to call from any thread but the callback's own.
  void end();

 private:
  friend interruptSubscription subscribeInterrupt(std::function<void()> onInterrupt,
                                                  std::function<void()> onEnding);
  struct state;
  std::shared_ptr<state> State;
};

// Must be called on the main thread before any other thread is started (POSIX blocks the
// signals in every thread so that only the subscription sees them).
void prepareInterrupts();
interruptSubscription subscribeInterrupt(std::function<void()> onInterrupt,
                                         std::function<void()> onEnding = {});

}  // namespace glimro::platform
