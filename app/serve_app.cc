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
  std::mutex Mu;
  std::condition_variable Ready;
  std::optional<status> Served;  // guarded by Mu
  bool Stopped = false;          // guarded by Mu
};

// The parts of a run that must be given back, each of which gives back nothing when it was
// never taken. A part is never copied: a copy would give back what the run still holds.
struct runPart {
  runPart() = default;
  runPart(const runPart&) = delete;
  runPart& operator=(const runPart&) = delete;
};

// The single-instance guard.
struct heldGuard : runPart {
  instanceHold Hold;
  ~heldGuard() {
    if (Hold.Release) Hold.Release();
  }
};

// The loopback listener.
struct openListener : runPart {
  std::optional<web::listener> Listener;
  ~openListener() {
    if (Listener) Listener->close();
  }
};

// A thread of the run.
struct joinedThread : runPart {
  std::thread Thread;
  ~joinedThread() {
    if (Thread.joinable()) Thread.join();
  }
};

// The stop context, the interrupt subscription that cancels it and the stop action. Threads
// that outlive the run (the watcher, a request's AfterSent) hold what they use.
struct stopControl : runPart {
  context Stop;
  std::shared_ptr<platform::interruptSubscription> Interrupts;
  std::function<void()> StopAction;
  ~stopControl() {
    if (!StopAction) return;
    StopAction();
    // On this thread too, so that an interrupt from now on takes its default effect.
    Interrupts->end();
    Stop.cancel();
  }
};

// The session file, removed at the end while it still names this instance.
struct writtenSession : runPart {
  std::string Path;
  std::string URL;
  ~writtenSession() {
    if (!URL.empty()) removeSession(Path, URL);
  }
};

// The server and the thread that serves it.
struct servingThread : runPart {
  std::shared_ptr<web::httpServer> Server;
  std::thread Thread;
  ~servingThread() {
    if (!Thread.joinable()) return;
    // A forced close ends serving at once; after a graceful shutdown it changes nothing.
    Server->close();
    Thread.join();
  }
};

// One run of the local server: what serveApp takes, as members in the order it takes them,
// so that their destruction, last first, is the unwind on every path: serving closed and
// joined, the session file removed, the stop action run and the interrupts ended, the
// watcher joined, the listener closed, the guard released. The serving thread, the watcher
// and the server's workers are all waited for before the run ends: nothing of it may still
// use the program's static objects once main has returned.
class serveRun {
 public:
  explicit serveRun(const serveOptions& options) : Options(options) {}
  serveRun(const serveRun&) = delete;
  serveRun& operator=(const serveRun&) = delete;

  // Takes the guard (or hands off), serves until serving ends or the stop comes, and stops.
  status run();

 private:
  // The guard, or the outcome of the hand-off to the instance that holds it.
  std::optional<status> takeGuard();
  status listen();
  // The stop control, the tracker, the application record, the server and the session
  // file; then serving, the watcher and the browser.
  status start();
  // Until serving ends or the stop comes; then the graceful shutdown.
  status waitForEnd();

  const serveOptions& Options;
  std::string URL;  // the instance URL
  std::shared_ptr<pageLifetime> Pages;
  std::shared_ptr<waitBox> Box = std::make_shared<waitBox>();
  // Given back in reverse order.
  heldGuard Guard;
  openListener Listening;
  joinedThread Watcher;  // ends once the stop context is cancelled, which Control does
  stopControl Control;
  writtenSession Session;
  servingThread Serving;
};

std::optional<status> serveRun::takeGuard() {
  auto held = acquireInstance(Options.NoSingleInstance);
  if (!held) return fail(held.error());
  instanceHold hold = std::move(*held);
  if (!hold.Acquired) {
    if (auto outcome = handOff(Options.NoBrowser, Options.SessionFile, hold)) return outcome;
  }
  Guard.Hold = std::move(hold);
  return std::nullopt;
}

status serveRun::listen() {
  auto opened = web::listener::open();
  if (!opened) return fail(kListenFailed);
  Listening.Listener = *opened;
  return {};
}

status serveRun::start() {
  // The secret path prefix and the origin.
  std::array<std::byte, kPrefixBytes> raw{};
  if (auto random = platform::secureRandom(raw); !random) return random;
  const std::string prefix = pathPrefix(raw);
  const std::string origin = "http://" + Listening.Listener->address();
  URL = origin + prefix;

  context stop;
  Control.Stop = stop;
  Control.Interrupts = std::make_shared<platform::interruptSubscription>(
      platform::subscribeInterrupt([stop] { stop.cancel(); }));
  Control.StopAction =
      makeStopAction(stop, [interrupts = Control.Interrupts] { interrupts->end(); });

  Pages = std::make_shared<pageLifetime>(steady::now() + kLaunchWindow);
  auto record = std::make_shared<web::application>();
  record->origin = origin;
  record->prefix = prefix;
  record->load = Options.Loaders.Load;
  record->loadSheet = Options.Loaders.LoadSheet;
  record->quit = Control.StopAction;
  record->pages = Pages.get();
  web::serverSettings settings;
  settings.OwnHeaders = web::securityHeaders();
  auto server = std::make_shared<web::httpServer>(
      [record, pages = Pages](web::httpRequest& request) { return record->handler(request); }, stop,
      settings);

  if (auto saved = saveSession(Options.SessionFile, std::string(web::kAppIdentity), URL,
                               platform::processId());
      !saved) {
    return saved;
  }
  Session.Path = Options.SessionFile;
  Session.URL = URL;

  Serving.Server = server;
  Serving.Thread = std::thread([server, ln = *Listening.Listener, box = Box]() mutable {
    status served = server->serve(ln);
    std::lock_guard lock(box->Mu);
    box->Served = std::move(served);
    box->Ready.notify_all();
  });
  // The watcher that stops the program once no page is left.
  Watcher.Thread = std::thread(
      [pages = Pages, stop, stopAction = Control.StopAction] { pages->watch(stop, stopAction); });

  if (!Options.NoBrowser) {
    if (auto browser = platform::openBrowser(URL); !browser) {
      server->close();
      return fail(error::wrap(kBrowserFailed, browser.error()));
    }
  }
  return {};
}

status serveRun::waitForEnd() {
  auto stopped = Control.Stop.onDone([box = Box] {
    std::lock_guard lock(box->Mu);
    box->Stopped = true;
    box->Ready.notify_all();
  });
  std::optional<status> served;
  {
    std::unique_lock lock(Box->Mu);
    Box->Ready.wait(lock, [&] { return Box->Served.has_value() || Box->Stopped; });
    if (!Box->Stopped) served = std::move(Box->Served);
  }
  stopped.reset();
  if (served) {
    if (!*served && served->error().is(errorKind::serverClosed)) return {};
    return *served;
  }
  // The limit starts now, whatever happened to the stop context.
  if (!Serving.Server->shutdown(steady::now() + kShutdownGrace)) Serving.Server->close();
  return {};
}

status serveRun::run() {
  if (auto handedOff = takeGuard()) return *handedOff;
  if (auto listening = listen(); !listening) return listening;
  if (auto started = start(); !started) return started;
  return waitForEnd();
}

}  // namespace

std::function<void()> makeStopAction(context stop, std::function<void()> endInterrupts) {
  struct once {
    std::once_flag Flag;
    context Stop;
    std::function<void()> EndInterrupts;
  };
  auto state = std::make_shared<once>();
  state->Stop = std::move(stop);
  state->EndInterrupts = std::move(endInterrupts);
  // call_once lets one call act; the calls that come meanwhile wait for it to finish.
  return [state] {
    std::call_once(state->Flag, [&] {
      state->Stop.cancel();
      if (state->EndInterrupts) state->EndInterrupts();
    });
  };
}

status serveApp(const serveOptions& options) {
  serveRun run(options);
  return run.run();
}

}  // namespace glimro::app
