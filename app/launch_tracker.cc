/*
 * Forwards page events to the wrapped tracker and keeps one flag, set by a launch and cleared by
 * the next accepted attach.
 */
#include "app/launch_tracker.h"

namespace glimro::app {

launchTracker::launchTracker(web::pageTracker& inner, std::function<void()> forget)
    : Inner(inner), Forget(std::move(forget)) {}

void launchTracker::expectLaunch() { Pending = true; }

std::pair<std::uint64_t, bool> launchTracker::attach(const std::string& client) {
  auto attached = Inner.attach(client);
  // The exchange lets only one of several pages connecting at once run Forget; a refused attach
  // leaves the flag set.
  if (attached.second && Pending.exchange(false)) Forget();
  return attached;
}

void launchTracker::detach(const std::string& client, std::uint64_t gen, clock::time_point now) {
  Inner.detach(client, gen, now);
}

bool launchTracker::reserveLaunch(clock::time_point now) {
  bool reserved = Inner.reserveLaunch(now);
  if (reserved) Pending = true;
  return reserved;
}

}  // namespace glimro::app
