#include "app/serve_app.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/instance.h"
#include "app/page_lifetime.h"
#include "app/session.h"
#include "platform/platform.h"
#include "web/gate.h"
#include "web/http/server.h"

namespace glimro::app {
namespace {

using steady = std::chrono::steady_clock;

// Shown when no loopback port can be had; the system's reason is not passed on.
constexpr std::string_view kListenFailed = "アプリの起動に失敗しました。もう一度お試しください。";
// Put before the browser's own failure.
constexpr std::string_view kBrowserFailed = "ブラウザーを開けませんでした：";
// How long a page has to connect after the start.
constexpr std::chrono::seconds kLaunchWindow{60};
// How long the stop waits for requests in progress before it closes the server.
constexpr std::chrono::seconds kShutdownGrace{3};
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

std::function<void()> makeStopAction(context stop, std::function<void()> endInterrupts) {
  struct once {
    std::once_flag flag;
    context stop;
    std::function<void()> endInterrupts;
  };
  auto state = std::make_shared<once>();
  state->stop = std::move(stop);
  state->endInterrupts = std::move(endInterrupts);
  // call_once lets one call act; the calls that come meanwhile wait for it to finish.
  return [state] {
    std::call_once(state->flag, [&] {
      state->stop.cancel();
      if (state->endInterrupts) state->endInterrupts();
    });
  };
}

status serveApp(const serveOptions& options) {
  // The single-instance guard, or the hand-off to the instance that holds it.
  auto held = acquireInstance(options.NoSingleInstance);
  if (!held) return fail(held.error());
  instanceHold hold = std::move(*held);
  if (!hold.acquired) {
    if (auto outcome = handOff(options.NoBrowser, options.SessionFile, hold)) return *outcome;
  }
  atExit releaseGuard([&] {
    if (hold.release) hold.release();
  });

  // The listener, on the loopback address only.
  auto opened = web::listener::open();
  if (!opened) return fail(kListenFailed);
  web::listener ln = *opened;
  atExit closeListener([&] { ln.close(); });

  // The secret path prefix and the origin.
  std::array<std::byte, kPrefixBytes> raw{};
  if (auto random = platform::secureRandom(raw); !random) return random;
  const std::string prefix = pathPrefix(raw);
  const std::string origin = "http://" + ln.address();
  const std::string url = origin + prefix;

  // The stop context, the interrupt that cancels it, and the stop action. Threads that
  // outlive this call (the watcher, a request's AfterSent) hold what they use.
  context stop;
  auto interrupts = std::make_shared<platform::interruptSubscription>(
      platform::subscribeInterrupt([stop] { stop.cancel(); }));
  std::function<void()> stopAction = makeStopAction(stop, [interrupts] { interrupts->end(); });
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
  record->origin = origin;
  record->prefix = prefix;
  record->load = options.Loaders.load;
  record->loadSheet = options.Loaders.loadSheet;
  record->quit = stopAction;
  record->pages = pages.get();
  web::serverSettings settings;
  settings.OwnHeaders = web::securityHeaders();
  auto server = std::make_shared<web::httpServer>(
      [record, pages](web::httpRequest& request) { return record->handler(request); }, stop,
      settings);

  // The session file, removed at the end while it still names this instance.
  if (auto saved = saveSession(options.SessionFile, std::string(web::kAppIdentity), url,
                               platform::processId());
      !saved) {
    return saved;
  }
  atExit removeFile([&] { removeSession(options.SessionFile, url); });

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

  // The watcher that stops the program once no page is left.
  watcher = std::thread([pages, stop, stopAction] { pages->watch(stop, stopAction); });

  // The browser.
  if (!options.NoBrowser) {
    if (auto browser = platform::openBrowser(url); !browser) {
      server->close();
      return fail(error::wrap(kBrowserFailed, browser.error()));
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
    return *served;
  }
  // The limit starts now, whatever happened to the stop context.
  if (!server->shutdown(steady::now() + kShutdownGrace)) server->close();
  return {};
}

}  // namespace glimro::app
