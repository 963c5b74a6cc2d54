#include "app/page_lifetime.h"

namespace glimro::app {

namespace {

// How long the program waits for a first page, from the start or from a reservation.
constexpr auto kLaunchWindow = std::chrono::seconds(60);
// How long the program waits for a page to come back after the last one left.
constexpr auto kGracePeriod = std::chrono::seconds(2);
// How often the watcher asks whether to stop.
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);

// A ticker on the steady clock: ticks fall on start + k * period; ticks missed while the
// caller was busy are dropped rather than delivered in a burst.
pageLifetime::tickSource steadyTicker(std::chrono::steady_clock::duration period) {
  auto next = std::chrono::steady_clock::now() + period;
  return [next,
          period](const context& stop) mutable -> std::optional<pageLifetime::clock::time_point> {
    for (;;) {
      auto now = pageLifetime::clock::now();
      if (now >= next) break;
      if (stop.waitFor(next - now)) return std::nullopt;
    }
    if (stop.done()) return std::nullopt;
    auto fired = pageLifetime::clock::now();
    next += period;
    if (next <= fired) next = fired + period;
    return fired;
  };
}

}  // namespace

pageLifetime::pageLifetime(clock::time_point launchUntilAt) : LaunchUntil(launchUntilAt) {}

std::pair<std::uint64_t, bool> pageLifetime::attach(const std::string& client) {
  std::lock_guard lock(Mu);
  if (Stopping) return {0, false};
  ++Generation;
  Clients[client] = Generation;
  EmptySince.reset();
  LaunchUntil.reset();
  return {Generation, true};
}

void pageLifetime::detach(const std::string& client, std::uint64_t gen, clock::time_point now) {
  std::lock_guard lock(Mu);
  auto it = Clients.find(client);
  if (it == Clients.end()) return;
  // An older stream of a page that has attached again since leaves the newer one counted.
  if (gen != 0 && gen != it->second) return;
  Clients.erase(it);
  if (Clients.empty()) EmptySince = now;
}

bool pageLifetime::reserveLaunch(clock::time_point now) {
  std::lock_guard lock(Mu);
  if (Stopping) return false;
  if (Clients.empty()) {
    LaunchUntil = now + kLaunchWindow;
    EmptySince.reset();
  }
  return true;
}

bool pageLifetime::shouldStop(clock::time_point now) {
  std::lock_guard lock(Mu);
  if (Stopping) return true;
  if (!Clients.empty()) return false;
  if (LaunchUntil) {
    if (now < *LaunchUntil) return false;
  } else {
    if (!EmptySince || now - *EmptySince < kGracePeriod) return false;
  }
  Stopping = true;
  return true;
}

void pageLifetime::watch(const context& stop, const std::function<void()>& stopAction) {
  watch(stop, stopAction, steadyTicker(kWatchPeriod));
}

void pageLifetime::watch(const context& stop, const std::function<void()>& stopAction,
                         const tickSource& ticks) {
  while (auto tick = ticks(stop)) {
    // shouldStop has released Mu by now: the stop action may reach the tracker again
    // (the health request, the event streams ending) without deadlocking.
    if (shouldStop(*tick)) {
      stopAction();
      return;
    }
  }
}

}  // namespace glimro::app
