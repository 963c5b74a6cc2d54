// The desktop on Windows: the browser is opened through the shell and the error box is a
// message box. The functions of shell32.dll and user32.dll are looked up when they are
// called, so that neither is loaded unless used.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/desktop.h"
#include "platform/system_win32.h"
#include "platform/test_desktop.h"

namespace glimro::platform {
namespace {

// Caption of the error box.
constexpr const wchar_t* kErrorCaption = L"テイマーとペルキア検索";
// ShellExecuteW: show the window normally (SW_SHOWNORMAL).
constexpr int kShowNormal = 1;
// ShellExecuteW results above this mean success.
constexpr std::uintptr_t kShellSuccessAbove = 32;
// MessageBoxW style: the error (stop) icon and an OK button only (MB_ICONERROR | MB_OK).
constexpr unsigned kErrorBoxStyle = 16;

}  // namespace

status openBrowser(const std::string& url) {
  if (auto tested = openOnTestDesktop(url)) return *tested;
  using shellExecute =
      HINSTANCE(WINAPI*)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, int);
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  if (shell == nullptr) return browserFailed(0);
  auto execute = reinterpret_cast<shellExecute>(
      reinterpret_cast<void*>(GetProcAddress(shell, "ShellExecuteW")));
  if (execute == nullptr) {
    FreeLibrary(shell);
    return browserFailed(0);
  }
  const std::wstring file = wide(url);
  auto code = reinterpret_cast<std::uintptr_t>(
      execute(nullptr, L"open", file.c_str(), nullptr, nullptr, kShowNormal));
  FreeLibrary(shell);
  if (code > kShellSuccessAbove) return {};
  return browserFailed(static_cast<long long>(code));
}

void showError(const std::string& message) {
  if (showOnTestDesktop(message)) return;
  using messageBox = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, unsigned);
  HMODULE user = LoadLibraryW(L"user32.dll");
  if (user == nullptr) return;
  auto show =
      reinterpret_cast<messageBox>(reinterpret_cast<void*>(GetProcAddress(user, "MessageBoxW")));
  if (show != nullptr) show(nullptr, wide(message).c_str(), kErrorCaption, kErrorBoxStyle);
  FreeLibrary(user);
}

}  // namespace glimro::platform
