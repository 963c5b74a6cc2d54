// The page lifetime tracker: which pages hold an open event stream, and whether the program
// is still needed. One mutex guards every field; safe to call from any thread. A leaf: the
// web interface reaches it only through its own pageTracker interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/context.h"
#include "web/page_tracker.h"

namespace glimro::app {

class pageLifetime final : public web::pageTracker {
 public:
  using clock = web::pageTracker::clock;

  // A tracker with no clients whose launch window ends at launchUntil.
  explicit pageLifetime(clock::time_point launchUntil);

  // Counts a page as attached; (0, false) once the tracker has decided to stop.
  std::pair<std::uint64_t, bool> attach(const std::string& client) override;
  // Removes a page unless a newer attachment replaced it (gen 0 matches any).
  void detach(const std::string& client, std::uint64_t gen, clock::time_point now) override;
  // Opens a new 60-second launch window when no page is attached; false when stopping.
  bool reserveLaunch(clock::time_point now) override;
  // Whether the program should stop now; once true, always true.
  bool shouldStop(clock::time_point now);
  // Ticks every 100 ms until stop ends or shouldStop says stop, then calls stopAction.
  void watch(const context& stop, const std::function<void()>& stopAction);

  // Blocks until the next tick and gives the instant at which it fired; nullopt once stop
  // has ended.
  using tickSource = std::function<std::optional<clock::time_point>(const context& stop)>;
  // watch driven by ticks, so that a test can feed it instants of its own.
  void watch(const context& stop, const std::function<void()>& stopAction, const tickSource& ticks);

 private:
  std::mutex Mu;
  std::map<std::string, std::uint64_t> Clients;  // guarded by Mu
  std::uint64_t Generation = 0;                  // guarded by Mu
  std::optional<clock::time_point> EmptySince;   // guarded by Mu
  std::optional<clock::time_point> LaunchUntil;  // guarded by Mu
  bool Stopping = false;                         // guarded by Mu
};

}  // namespace glimro::app
