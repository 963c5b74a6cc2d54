// The single-instance guard and the hand-off of a second launch to the running instance.
// Runs on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/error.h"

namespace glimro::app {

struct instanceHold {
  // Gives the guard up; must be called exactly once by whoever receives it.
  std::function<void()> Release;
  bool Acquired = false;
};

// Takes the guard, or reports that another instance holds it. With noSingleInstance no
// guard exists and the hold is always acquired.
result<instanceHold> acquireInstance(bool noSingleInstance);

// Run when acquireInstance reported another holder: sends the browser to the running
// instance, or takes the guard once that instance has gone. Gives nullopt when this process
// now holds the guard in `hold` and must go on as the running instance; otherwise the
// outcome that serveApp returns. The hold passed in is released at once; on return `hold`
// is the new guard or a hold whose release does nothing.
std::optional<status> handOff(bool noBrowser, const std::string& sessionPath, instanceHold& hold);

}  // namespace glimro::app
