/*
 * Settles a race between a run's normal unwinding and a forced end by interrupt, session end or
 * timer. Once finish sets Unwound under Mu, interrupted, ending and arm do nothing; until then
 * they can lead to endNow, which runs the registered steps before End.
 */
#include "app/stop_bound.h"

#include <system_error>
#include <utility>

#include "app/entry.h"
#include "platform/process.h"

namespace glimro::app {

stopBound::stopBound(context stop) : stopBound(std::move(stop), platform::endProcessNow) {}

stopBound::stopBound(context stop, ender end) : Stop(std::move(stop)), End(std::move(end)) {}

stopBound::~stopBound() { finish(); }

void stopBound::finish() {
  {
    std::lock_guard lock(Mu);
    Unwound = true;
  }
  Changed.notify_all();
  // A thread cannot join itself, so finish skips the join when called on the timer's own thread.
  if (Timer.joinable() && Timer.get_id() != std::this_thread::get_id()) Timer.join();
}

std::function<void()> stopBound::lastStep(std::function<void()> run) {
  auto s = std::make_shared<step>();
  s->run = std::move(run);
  {
    std::lock_guard lock(Mu);
    Steps.push_back(s);
  }
  // The lambda shares ownership of the step, so it stays callable after this object is gone.
  return [s] { std::call_once(s->once, s->run); };
}

void stopBound::begin() {
  std::lock_guard lock(Mu);
  Begun = true;
}

void stopBound::interrupted() {
  bool during = false;
  {
    std::lock_guard lock(Mu);
    if (Unwound) return;
    // The first interrupt gets false and cancels; one after it, or after begin, gets true.
    during = std::exchange(Begun, true);
  }
  if (during) {
    endNow(kExitInterrupted);
    return;
  }
  Stop.cancel();
}

void stopBound::ending() {
  {
    std::lock_guard lock(Mu);
    if (Unwound) return;
  }
  endNow(kExitNormal);
}

void stopBound::arm(std::chrono::steady_clock::duration within, int code) {
  std::lock_guard lock(Mu);
  if (Armed || Unwound) return;
  Armed = true;
  const auto until = std::chrono::steady_clock::now() + within;
  try {
    Timer = std::thread([this, until, code] {
      {
        std::unique_lock wait(Mu);
        if (Changed.wait_until(wait, until, [&] { return Unwound; })) return;
      }
      endNow(code);
    });
  } catch (const std::system_error&) {
    // Without a thread the unwinding is not bounded; it still ends once the calls do.
  }
}

void stopBound::endNow(int code) {
  std::vector<std::shared_ptr<step>> steps;
  {
    std::lock_guard lock(Mu);
    // Copied so that the steps run without Mu held.
    steps = Steps;
  }
  for (auto& s : steps) std::call_once(s->once, s->run);
  End(code);
}

}  // namespace glimro::app
