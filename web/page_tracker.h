// What the web interface needs of the page lifetime tracker: count a page in when its event
// stream opens, count it out when the stream ends, and open a launch window for a second
// launch. app/ owns the tracker that does this (app/page_lifetime.h); tests may pass their
// own. Implementations must be safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace glimro::web {

class pageTracker {
 public:
  using clock = std::chrono::steady_clock;

  // Counts a page as attached and gives its generation; (0, false) once stopping.
  virtual std::pair<std::uint64_t, bool> attach(const std::string& client) = 0;
  // Removes a page unless a newer attachment replaced it (gen 0 matches any).
  virtual void detach(const std::string& client, std::uint64_t gen, clock::time_point now) = 0;
  // Opens a new launch window when no page is attached; false when stopping.
  virtual bool reserveLaunch(clock::time_point now) = 0;

 protected:
  pageTracker() = default;
  pageTracker(const pageTracker&) = default;
  pageTracker& operator=(const pageTracker&) = default;
  // Never deleted through this interface: the owner holds the tracker itself.
  ~pageTracker() = default;
};

}  // namespace glimro::web
