// Interrupts on Windows: the end of the user's session reaches the subscription through its
// hidden window, as Windows sends it to every top-level window at sign-out and shutdown.
#include "platform/interrupts.h"
// After the header under test:
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/context.h"

namespace glimro::platform {
namespace {

using namespace std::chrono_literals;

// The session windows of this process: its top-level windows of the session window's class
// (Windows adds hidden windows of its own, such as one for the input method).
std::vector<HWND> ownWindows() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM into) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (pid == GetCurrentProcessId() && std::wstring(name) == L"GlimroDiceSessionWindow")
          reinterpret_cast<std::vector<HWND>*>(into)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Wine without a display makes top-level windows only with its null display driver (the
// value Graphics=null under HKCU\Software\Wine\Drivers, as the test command sets it up).
class SessionEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (probe != nullptr) {
      DestroyWindow(probe);
      return;
    }
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr)
      GTEST_SKIP() << "this Wine prefix has no display driver: set Graphics=null in "
                      "HKCU\\Software\\Wine\\Drivers";
  }
};

TEST_F(SessionEnd, StopsAsAnInterruptAndWaitsForTheProgramToUnwind) {
  context stop;
  auto sub = subscribeInterrupt([stop] { stop.cancel(); });
  auto windows = ownWindows();
  ASSERT_EQ(windows.size(), 1u) << "the subscription's window";
  HWND window = windows[0];
  EXPECT_FALSE(IsWindowVisible(window));
  // Top-level: a message-only window would get none of the session's broadcasts.
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());

  // Asked whether the session may end, the program agrees and goes on; a session end that
  // is called off changes nothing either.
  EXPECT_NE(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 0);
  SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  EXPECT_FALSE(stop.done());

  // The session ends: Windows may end the process once the message is answered, so the
  // answer waits for the program to unwind, which ends the subscription.
  std::atomic<bool> answered{false};
  std::thread session([&] {
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    answered = true;
  });
  const bool stopped = stop.waitFor(5s);
  std::this_thread::sleep_for(200ms);
  const bool early = answered.load();
  const auto ended = std::chrono::steady_clock::now();
  sub.end();
  session.join();
  EXPECT_TRUE(stopped) << "the end of the session did not stop the program";
  EXPECT_FALSE(early) << "answered before the program had unwound";
  // Not a speed check: an answer that ignored the end would take its whole bound (4.5 s).
  EXPECT_LT(std::chrono::steady_clock::now() - ended, 3s);
  EXPECT_TRUE(ownWindows().empty()) << "the window outlived its subscription";
}

// A program that does not unwind in time (a call that never ends) gets its last words before
// the answer lets Windows end it.
TEST_F(SessionEnd, AProgramThatDoesNotUnwindGetsItsLastWordsFirst) {
  std::atomic<int> interrupted{0};
  std::atomic<int> lastWords{0};
  auto sub = subscribeInterrupt([&] { ++interrupted; }, [&] { ++lastWords; });
  auto windows = ownWindows();
  ASSERT_EQ(windows.size(), 1u);
  SendMessageW(windows[0], WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(interrupted.load(), 1);
  EXPECT_EQ(lastWords.load(), 1) << "answered without the last words";
  sub.end();
  EXPECT_EQ(lastWords.load(), 1) << "last words after an end in time";
}

TEST_F(SessionEnd, AnotherProgramsRequestToCloseIsAnInterrupt) {
  // taskkill without /f sends WM_CLOSE to the program's top-level windows.
  std::atomic<int> fired{0};
  auto sub = subscribeInterrupt([&] { ++fired; });
  auto windows = ownWindows();
  ASSERT_EQ(windows.size(), 1u);
  SendMessageW(windows[0], WM_CLOSE, 0, 0);
  SendMessageW(windows[0], WM_CLOSE, 0, 0);
  EXPECT_EQ(fired.load(), 2);
  EXPECT_EQ(ownWindows().size(), 1u) << "the window must stay for the end of the session";
  sub.end();
  EXPECT_TRUE(ownWindows().empty());
}

}  // namespace
}  // namespace glimro::platform
