#include "app/instance.h"

#include <chrono>
#include <memory>
#include <thread>

#include "app/session.h"
#include "platform/platform.h"

namespace glimro::app {

namespace {

// The name of the guard; one per user session.
constexpr const char* kGuardName = "GlimroDiceStandalone-v1";
// How many times a second launch looks for the running instance before giving up.
constexpr int kHandOffAttempts = 25;
// The pause between two looks: 25 of them make about 2.5 seconds.
constexpr auto kHandOffPause = std::chrono::milliseconds(100);
// The failure to make the guard, before the system's own text (not kept as a cause).
constexpr std::string_view kGuardFailed = "起動状態の確認に失敗しました：";
// A running instance that never answered the hand-off.
constexpr std::string_view kAlreadyRunning =
    "アプリはすでに起動しています。既存のブラウザー画面を確認してください。";

}  // namespace

result<instanceHold> acquireInstance(bool noSingleInstance) {
  if (noSingleInstance) return instanceHold{[] {}, true};
  auto guard = platform::createGuard(kGuardName);
  if (!guard) return fail(std::string(kGuardFailed) + guard.error().Message);
  bool acquired = !guard->alreadyExists();
  auto held = std::make_shared<platform::instanceGuard>(std::move(*guard));
  return instanceHold{[held] { held->release(); }, acquired};
}

std::optional<status> handOff(bool noBrowser, const std::string& sessionPath, instanceHold& hold) {
  // The waiting launch keeps nothing open; the hold it was given is spent from here on.
  if (hold.Release) hold.Release();
  hold = instanceHold{[] {}, false};

  for (int attempt = 0; attempt < kHandOffAttempts; ++attempt) {
    if (auto session = readActiveSession(sessionPath)) {
      if (noBrowser) return status{};
      return platform::openBrowser(session->URL);
    }
    auto again = acquireInstance(false);
    if (!again) return status(fail(again.error()));
    if (again->Acquired) {
      // The running instance has gone: this launch becomes it.
      hold = std::move(*again);
      return std::nullopt;
    }
    again->Release();
    std::this_thread::sleep_for(kHandOffPause);
  }
  return status(fail(kAlreadyRunning));
}

}  // namespace glimro::app
