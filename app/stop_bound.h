// The end of a run, bounded whatever its calls are doing. Once the stop has begun, a second
// interrupt ends the process at once, and an unwinding that outlasts its bound is cut short
// the same way; either way the run's last steps (the session file's removal) are done first.
// Safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/context.h"

namespace glimro::app {

class stopBound {
 public:
  // Ends the process with an exit status; never returns in the program (tests pass their own).
  using ender = std::function<void(int code)>;

  // stop is the run's stop context, which the first interrupt cancels.
  explicit stopBound(context stop);
  stopBound(context stop, ender end);
  // Calls finish.
  ~stopBound();
  stopBound(const stopBound&) = delete;
  stopBound& operator=(const stopBound&) = delete;

  // Registers a step that must be done before the process ends, however it ends. Gives the
  // function by which the normal unwinding does it; the step runs once, on whichever path
  // comes first, and a second caller waits for the first to finish. The step must be quick
  // and must own what it uses.
  std::function<void()> lastStep(std::function<void()> step);

  // The stop has begun (the stop action ran): from now on an interrupt ends the process.
  void begin();
  // An interrupt: the first begins the stop by cancelling the stop context; one during the
  // stop ends the process at once with kExitInterrupted.
  void interrupted();
  // The system is about to end the process (the end of the user's session): the last steps,
  // then the end, with the normal exit status.
  void ending();
  // The unwinding from now on may take `within`; if the run has not unwound by then, the
  // process ends with `code`. Only the first call sets the bound.
  void arm(std::chrono::steady_clock::duration within, int code);
  // Does the last steps not done yet and ends the process with code.
  void endNow(int code);
  // The run has unwound: disarms the bound, waits for its timer, and leaves interrupts to
  // whoever catches them next.
  void finish();

 private:
  struct step {
    std::once_flag once;
    std::function<void()> run;
  };

  context Stop;
  ender End;
  std::mutex Mu;
  std::condition_variable Changed;
  std::vector<std::shared_ptr<step>> Steps;  // guarded by Mu
  bool Begun = false;                        // guarded by Mu
  bool Armed = false;                        // guarded by Mu
  bool Unwound = false;                      // guarded by Mu
  std::thread Timer;                         // started by the first arm
};

}  // namespace glimro::app
