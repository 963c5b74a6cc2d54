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

// The bound on the end of the run: told that the run has unwound. Once the stop has begun, a
// second interrupt ends the program at once: interrupts stay caught until the unwinding ends
// them.
struct finishedBound : runPart {
  std::shared_ptr<stopBound> Bound;
  ~finishedBound() {
    if (Bound) Bound->finish();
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

// A last step of the run (stopBound::lastStep), done here unless the bound did it first.
struct lastStep : runPart {
  std::function<void()> Step;
  ~lastStep() {
    if (Step) Step();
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

// The bound armed for the unwinding, whatever the way out (the normal stop arms it first).
struct armedBound : runPart {
  std::shared_ptr<stopBound> Bound;
  ~armedBound() {
    if (Bound) Bound->arm(kUnwindBound, kExitFailure);
  }
};

// One run of the local server: what serveApp takes, as members in the order it takes them,
// so that their destruction, last first, is the unwind on every path: the unwinding's bound
// armed, serving closed and joined, the browser's launch files and the session file removed,
// the stop action run and the interrupts ended, the watcher joined, the stop bound finished,
// the listener closed, the guard released. The serving thread, the watcher and the server's
// workers are all waited for before the run ends: nothing of it may still use the program's
// static objects once main has returned.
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
  // The stop control, the trackers, the application record, the server and the session
  // file; then serving, the watcher and the browser.
  status start();
  // Until serving ends or the stop comes; then the graceful shutdown.
  status waitForEnd();

  const serveOptions& Options;
  std::shared_ptr<waitBox> Box = std::make_shared<waitBox>();
  // Given back in reverse order.
  heldGuard Guard;
  openListener Listening;
  finishedBound Finished;
  joinedThread Watcher;  // ends once the stop context is cancelled, which Control does
  stopControl Control;
  lastStep RemoveSession;
  lastStep ForgetLaunch;
  servingThread Serving;
  armedBound Armed;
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
  if (auto random = platform::secureRandom(raw); !random)
    return fail(startFailure(kRandomFailed, kTryAgain, random.error()));
  const std::string prefix = pathPrefix(raw);
  const std::string origin = "http://" + Listening.Listener->address();
  const std::string url = origin + prefix;

  context stop;
  auto bound = std::make_shared<stopBound>(stop);
  Finished.Bound = bound;
  Control.Stop = stop;
  Control.Interrupts =
      std::make_shared<platform::interruptSubscription>(platform::subscribeInterrupt(
          [bound] { bound->interrupted(); }, [bound] { bound->ending(); }));
  Control.StopAction = makeStopAction(stop, [bound] { bound->begin(); });

  // The tracker, the application record and the server.
  auto pages = std::make_shared<pageLifetime>(steady::now() + kLaunchWindow);
  auto record = std::make_shared<web::application>();
  record->Origin = origin;
  record->Prefix = prefix;
  record->Load = Options.Loaders.Load;
  record->LoadSheet = Options.Loaders.LoadSheet;
  record->Quit = Control.StopAction;
  // The browser's launch files go once its page has connected, or at the stop.
  auto launches =
      std::make_shared<launchTracker>(*pages, [url] { platform::forgetBrowserLaunch(url); });
  record->Pages = launches.get();
  std::shared_ptr<stateFile> state;
  if (!Options.StateFile.empty()) state = std::make_shared<stateFile>(Options.StateFile);
  record->State = state.get();
  // The server holds what the record refers to: the trackers and the state file.
  using keptParts = std::tuple<std::shared_ptr<pageLifetime>, std::shared_ptr<launchTracker>,
                               std::shared_ptr<stateFile>>;
  auto kept = std::make_shared<keptParts>(pages, launches, state);
  auto server = std::make_shared<web::httpServer>(web::gateHandler(record, kept), stop);

  // The session file, removed at the end while it still names this instance.
  if (auto saved = saveSession(Options.SessionFile, std::string(web::kAppIdentity), url,
                               platform::processId());
      !saved) {
    return fail(startFailure(kSessionFileFailed, kSessionFileAdvice, saved.error()));
  }
  RemoveSession.Step =
      bound->lastStep([file = Options.SessionFile, url] { removeSession(file, url); });
  ForgetLaunch.Step = bound->lastStep([url] { platform::forgetBrowserLaunch(url); });

  Serving.Server = server;
  Serving.Thread = std::thread([server, ln = *Listening.Listener, box = Box]() mutable {
    status served = server->serve(ln);
    std::lock_guard lock(box->Mu);
    box->Served = std::move(served);
    box->Ready.notify_all();
  });
  Armed.Bound = bound;

  // The watcher that stops the program once no page is left.
  Watcher.Thread = std::thread(
      [pages, stop, stopAction = Control.StopAction] { pages->watch(stop, stopAction); });

  if (!Options.NoBrowser) {
    launches->expectLaunch();
    if (auto browser = platform::openBrowser(url); !browser) {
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
    if (!*served) return fail(startFailure(kServingFailed, kTryAgain, served->error()));
    return *served;
  }
  // The limit starts now, whatever happened to the stop context.
  const bool drained = Serving.Server->shutdown(steady::now() + kShutdownGrace).has_value();
  Armed.Bound->arm(kUnwindBound, kExitNormal);
  if (!drained) Serving.Server->close();
  return {};
}

status serveRun::run() {
  if (auto handedOff = takeGuard()) return *handedOff;
  if (auto listening = listen(); !listening) return listening;
  if (auto started = start(); !started) return started;
  return waitForEnd();
}

}  // namespace

std::function<void()> makeStopAction(context stop, std::function<void()> then) {
  struct once {
    std::once_flag Flag;
    context Stop;
    std::function<void()> Then;
  };
  auto state = std::make_shared<once>();
  state->Stop = std::move(stop);
  state->Then = std::move(then);
  // call_once lets one call act; the calls that come meanwhile wait for it to finish.
  return [state] {
    std::call_once(state->Flag, [&] {
      state->Stop.cancel();
      if (state->Then) state->Then();
    });
  };
}

status serveApp(const serveOptions& options) {
  serveRun run(options);
  return run.run();
}

}  // namespace glimro::app
