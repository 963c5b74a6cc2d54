#include "app/serve_app.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "app/entry.h"
#include "app/instance.h"
#include "app/launch_tracker.h"
#include "app/page_lifetime.h"
#include "app/session.h"
#include "app/start_failure.h"
#include "app/state_store.h"
#include "app/stop_bound.h"
#include "platform/platform.h"
#include "web/gate.h"
#include "web/http/server.h"

namespace glimro::app {
namespace {

using steady = std::chrono::steady_clock;

// Shown when no loopback port can be had; the system's reason is not passed on.
constexpr std::string_view kListenFailed = "アプリの起動に失敗しました。もう一度お試しください。";
// The box's texts for the system's failures, which it shows after them.
constexpr std::string_view kSessionFileFailed =
    "起動状態を記録するファイル（セッションファイル）を保存できませんでした。";
constexpr std::string_view kSessionFileAdvice =
    "保存先のフォルダーに書き込めるか確かめてください。-session-file で保存先を変えることも"
    "できます。";
constexpr std::string_view kRandomFailed = "起動に必要な乱数を用意できませんでした。";
constexpr std::string_view kServingFailed = "アプリの通信が止まったため、終了しました。";
constexpr std::string_view kTryAgain = "もう一度起動してください。";
// Put before the browser's own failure.
constexpr std::string_view kBrowserFailed = "ブラウザーを開けませんでした：";
// How long a page has to connect after the start.
constexpr std::chrono::seconds kLaunchWindow{60};
// How long the stop waits for requests in progress before it closes the server.
constexpr std::chrono::seconds kShutdownGrace{3};
// How long the unwinding after that may take before the process ends without it: a call
// that never looks at its context (a worker inside a long loop) must not hold the stop.
constexpr std::chrono::seconds kUnwindBound{3};
// Random bytes behind the path prefix.
constexpr std::size_t kPrefixBytes = 32;

// Runs fn when the scope is left, on every path.
template <typename Fn>
class atExit {
 public:
  explicit atExit(Fn fn) : fn_(std::move(fn)) {}
  ~atExit() { fn_(); }
  atExit(const atExit&) = delete;
  atExit& operator=(const atExit&) = delete;

 private:
  Fn fn_;
};

// "/" + 64 lowercase hex digits + "/".
std::string pathPrefix(const std::array<std::byte, kPrefixBytes>& raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string prefix = "/";
  for (std::byte b : raw) {
    auto v = std::to_integer<unsigned>(b);
    prefix.push_back(kHex[v >> 4]);
    prefix.push_back(kHex[v & 0xF]);
  }
  prefix.push_back('/');
  return prefix;
}

// What the serving thread hands back, and whether the stop came first. Capacity one: the
// serving thread never waits for a reader.
struct waitBox {
  std::mutex mu;
  std::condition_variable ready;
  std::optional<status> served;  // guarded by mu
  bool stopped = false;          // guarded by mu
};

}  // namespace

std::function<void()> makeStopAction(context stop, std::function<void()> then) {
  struct once {
    std::once_flag flag;
    context stop;
    std::function<void()> then;
  };
  auto state = std::make_shared<once>();
  state->stop = std::move(stop);
  state->then = std::move(then);
  // call_once lets one call act; the calls that come meanwhile wait for it to finish.
  return [state] {
    std::call_once(state->flag, [&] {
      state->stop.cancel();
      if (state->then) state->then();
    });
  };
}

status serveApp(const serveOptions& options) {
  // The single-instance guard, or the hand-off to the instance that holds it.
  auto held = acquireInstance(options.NoSingleInstance);
  if (!held) return std::unexpected(held.error());
  instanceHold hold = std::move(*held);
  if (!hold.acquired) {
    if (auto outcome = handOff(options.NoBrowser, options.SessionFile, hold)) return *outcome;
  }
  atExit releaseGuard([&] {
    if (hold.release) hold.release();
  });

  // The listener, on the loopback address only.
  auto opened = web::listener::open();
  if (!opened) return fail(std::string(kListenFailed));
  web::listener ln = *opened;
  atExit closeListener([&] { ln.close(); });

  // The secret path prefix and the origin.
  std::array<std::byte, kPrefixBytes> raw{};
  if (auto random = platform::secureRandom(raw); !random)
    return std::unexpected(startFailure(kRandomFailed, kTryAgain, random.error()));
  const std::string prefix = pathPrefix(raw);
  const std::string origin = "http://" + ln.address();
  const std::string url = origin + prefix;

  // The stop context, the interrupt that cancels it, and the stop action. Threads that
  // outlive this call (the watcher, a request's AfterSent) hold what they use. Once the stop
  // has begun, a second interrupt ends the program at once: interrupts stay caught until
  // the unwinding ends them.
  context stop;
  auto bound = std::make_shared<stopBound>(stop);
  atExit unwound([&] { bound->finish(); });
  auto interrupts = std::make_shared<platform::interruptSubscription>(platform::subscribeInterrupt(
      [bound] { bound->interrupted(); }, [bound] { bound->ending(); }));
  std::function<void()> stopAction = makeStopAction(stop, [bound] { bound->begin(); });
  // The watcher thread (started once serving runs) ends once the stop context is cancelled,
  // which the unwinding below it does; it is waited for right after.
  std::thread watcher;
  atExit endWatcher([&] {
    if (watcher.joinable()) watcher.join();
  });
  atExit endInterrupts([&] {
    stopAction();
    // On this thread too, so that an interrupt from now on takes its default effect.
    interrupts->end();
    stop.cancel();
  });

  // The tracker, the application record and the server.
  auto pages = std::make_shared<pageLifetime>(steady::now() + kLaunchWindow);
  auto record = std::make_shared<web::application>();
  record->Origin = origin;
  record->Prefix = prefix;
  record->Load = options.Loaders.load;
  record->LoadSheet = options.Loaders.loadSheet;
  record->Quit = stopAction;
  // The browser's launch files go once its page has connected, or at the stop.
  auto launches =
      std::make_shared<launchTracker>(*pages, [url] { platform::forgetBrowserLaunch(url); });
  record->Pages = launches.get();
  std::shared_ptr<stateFile> state;
  if (!options.StateFile.empty()) state = std::make_shared<stateFile>(options.StateFile);
  record->State = state.get();
  // The server holds what the record refers to: the trackers and the state file.
  using keptParts = std::tuple<std::shared_ptr<pageLifetime>, std::shared_ptr<launchTracker>,
                               std::shared_ptr<stateFile>>;
  auto kept = std::make_shared<keptParts>(pages, launches, state);
  auto server = std::make_shared<web::httpServer>(web::gateHandler(record, kept), stop);

  // The session file, removed at the end while it still names this instance.
  if (auto saved = saveSession(options.SessionFile, std::string(web::kAppIdentity), url,
                               platform::processId());
      !saved) {
    return std::unexpected(startFailure(kSessionFileFailed, kSessionFileAdvice, saved.error()));
  }
  auto removeFile =
      bound->lastStep([file = options.SessionFile, url] { removeSession(file, url); });
  atExit removeAtExit([&] { removeFile(); });
  auto forgetLaunch = bound->lastStep([url] { platform::forgetBrowserLaunch(url); });
  atExit forgetAtExit([&] { forgetLaunch(); });

  // Serving. The serving thread, the watcher and the server's workers are all waited
  // for before this call returns: nothing of the run may still use the program's static
  // objects once main has returned.
  auto box = std::make_shared<waitBox>();
  std::thread serving([server, ln, box]() mutable {
    status served = server->serve(ln);
    std::lock_guard lock(box->mu);
    box->served = std::move(served);
    box->ready.notify_all();
  });
  atExit endServing([&] {
    // A forced close ends serving at once; after a graceful shutdown it changes nothing.
    server->close();
    serving.join();
  });
  // Whatever the way out, the unwinding from here on is bounded.
  atExit boundUnwinding([&] { bound->arm(kUnwindBound, kExitFailure); });

  // The watcher that stops the program once no page is left.
  watcher = std::thread([pages, stop, stopAction] { pages->watch(stop, stopAction); });

  // The browser.
  if (!options.NoBrowser) {
    launches->expectLaunch();
    if (auto browser = platform::openBrowser(url); !browser) {
      server->close();
      return std::unexpected(error::wrap(kBrowserFailed, browser.error()));
    }
  }

  // Until serving ends or the stop comes.
  auto stopped = stop.onDone([box] {
    std::lock_guard lock(box->mu);
    box->stopped = true;
    box->ready.notify_all();
  });
  std::optional<status> served;
  {
    std::unique_lock lock(box->mu);
    box->ready.wait(lock, [&] { return box->served.has_value() || box->stopped; });
    if (!box->stopped) served = std::move(box->served);
  }
  stopped.reset();
  if (served) {
    if (!*served && served->error().is(errorKind::serverClosed)) return {};
    if (!*served) return std::unexpected(startFailure(kServingFailed, kTryAgain, served->error()));
    return *served;
  }
  // The limit starts now, whatever happened to the stop context.
  const bool drained = server->shutdown(steady::now() + kShutdownGrace).has_value();
  bound->arm(kUnwindBound, kExitNormal);
  if (!drained) server->close();
  return {};
}

}  // namespace glimro::app
