// Interrupts on Windows: the console's control handler reports Ctrl+C, Ctrl+Break and the
// closing of the console, and a hidden window of the subscription's own reports the end of
// the user's session (sign-out, shutdown). A program without a console (the GUI program),
// and one that has loaded user32.dll, gets the end of the session only as window messages.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/interrupts.h"

namespace glimro::platform {
namespace {

using namespace std::chrono_literals;

// How long a closing console or an ending session waits for the program to unwind before
// it runs the subscription's last words and lets Windows end the process (Windows allows
// about five seconds).
constexpr auto kCloseUnwindWait = 4500ms;
// The session window: a hidden top-level window, since a message-only window gets no
// broadcasts, and the end of a session is one. Never shown; its title is what Windows lists
// while the program finishes its stop during a shutdown.
constexpr const wchar_t* kSessionWindowClass = L"GlimroDiceSessionWindow";
constexpr const wchar_t* kSessionWindowTitle = L"テイマーとペルキア検索";
// Asks the session window to go, at the end of its subscription.
constexpr UINT kEndSessionWindow = WM_APP + 1;

// What the console's control handler and the session window report to.
struct interruptWaiter {
  std::function<void()> OnInterrupt;
  std::function<void()> OnEnding;  // may be empty
  std::mutex Mu;
  std::condition_variable Changed;
  bool Ended = false;  // guarded by Mu: the subscription has ended

  // Returns once the subscription has ended (the program has unwound) or `bound` has passed;
  // in the second case Windows is about to end the process, and OnEnding runs first.
  void waitForEnd(std::chrono::milliseconds bound) {
    bool ended = false;
    {
      std::unique_lock lock(Mu);
      ended = Changed.wait_for(lock, bound, [&] { return Ended; });
    }
    if (!ended && OnEnding) OnEnding();
  }
};

std::mutex activeLock;
std::shared_ptr<interruptWaiter> active;

// Runs on a thread that the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  std::shared_ptr<interruptWaiter> w;
  {
    std::lock_guard lock(activeLock);
    w = active;
  }
  if (!w) return FALSE;  // not subscribed: the default handling ends the program
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      w->OnInterrupt();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once this returns: the program stops and unwinds in the
      // meantime.
      w->OnInterrupt();
      w->waitForEnd(kCloseUnwindWait);
      return TRUE;
    default:
      return FALSE;
  }
}

// The session window's messages, on its own thread; GWLP_USERDATA holds its waiter.
LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* w = reinterpret_cast<interruptWaiter*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the program never holds the session up: it stops when it ends
    case WM_ENDSESSION:
      // wParam FALSE: the end was called off. Otherwise Windows may end the process as soon
      // as this returns, so it returns once the program has unwound, or after the bound.
      if (wParam != FALSE && w != nullptr) {
        w->OnInterrupt();
        w->waitForEnd(kCloseUnwindWait);
      }
      return 0;
    case WM_CLOSE:
      // Another program asks this one to stop (taskkill without /f): as an interrupt. The
      // window stays for the end of the session.
      if (w != nullptr) w->OnInterrupt();
      return 0;
    case kEndSessionWindow:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Makes the session window and runs its messages until it is gone; `made` gets the window,
// or null when none could be made.
void runSessionWindow(std::shared_ptr<interruptWaiter> w, std::promise<HWND> made) {
  static const ATOM windowClass = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = onSessionMessage;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = kSessionWindowClass;
    return RegisterClassExW(&c);
  }();
  HWND window =
      windowClass == 0
          ? nullptr
          : CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, kSessionWindowTitle, WS_POPUP, 0,
                            0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr)
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w.get()));
  made.set_value(window);
  if (window == nullptr) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

}  // namespace

struct interruptSubscription::state {
  explicit state(std::function<void()> onInterrupt) : Waiter(std::make_shared<interruptWaiter>()) {
    Waiter->OnInterrupt = std::move(onInterrupt);
  }

  std::shared_ptr<interruptWaiter> Waiter;
  std::thread Thread;     // the session window's
  HWND Window = nullptr;  // the session window, null when none could be made

  // Ends the subscription once: the console handler lets go, a waiting end of the session
  // returns, and the session window and its thread go.
  void stop() {
    {
      std::lock_guard lock(Waiter->Mu);
      if (Waiter->Ended) return;
      Waiter->Ended = true;
    }
    Waiter->Changed.notify_all();
    {
      std::lock_guard lock(activeLock);
      if (active == Waiter) {
        active.reset();
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
      }
    }
    if (Window != nullptr) PostMessageW(Window, kEndSessionWindow, 0, 0);
    if (!Thread.joinable()) return;
    if (Thread.get_id() == std::this_thread::get_id()) {
      Thread.detach();  // ended from the callback: the thread ends after it returns
    } else {
      Thread.join();
    }
  }
  // A subscription dropped without end() (overwritten by a move) still stops.
  ~state() { stop(); }
};

void prepareInterrupts() {
  // A program started with Ctrl+C ignored would otherwise keep ignoring it.
  SetConsoleCtrlHandler(nullptr, FALSE);
}

interruptSubscription subscribeInterrupt(std::function<void()> onInterrupt,
                                         std::function<void()> onEnding) {
  interruptSubscription sub;
  sub.State = std::make_shared<interruptSubscription::state>(std::move(onInterrupt));
  sub.State->Waiter->OnEnding = std::move(onEnding);
  {
    std::lock_guard lock(activeLock);
    active = sub.State->Waiter;
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  try {
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    sub.State->Thread = std::thread(runSessionWindow, sub.State->Waiter, std::move(made));
    sub.State->Window = window.get();
  } catch (const std::system_error&) {
    // Without the thread the console's events still arrive; the end of the session does
    // not.
  }
  return sub;
}

void interruptSubscription::end() {
  if (!State) return;
  auto ending = std::move(State);
  ending->stop();
}

interruptSubscription::~interruptSubscription() { end(); }

}  // namespace glimro::platform
