// The desktop on Windows: the browser is opened through the shell and the error box is a
// message box. ShellExecuteW, CoInitializeEx and MessageBoxW are looked up when called
// (so that tests can put their own in place); shell32.dll and user32.dll are imported by
// the program all the same, ole32.dll is loaded for the call only. Every DLL loaded at run
// time comes from the system folder.
#include <windows.h>
// After windows.h:
#include <objbase.h>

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
constexpr int kShowNormal = SW_SHOWNORMAL;
// ShellExecuteW results above this mean success.
constexpr std::uintptr_t kShellSuccessAbove = 32;
// MessageBoxW style: the error (stop) icon and an OK button only, and the box in front of
// the other windows: a box that comes late (the browser in front by then) would otherwise
// open behind them and show only as a flashing taskbar button.
constexpr unsigned kErrorBoxStyle = MB_ICONERROR | MB_OK | MB_SETFOREGROUND;
// Where the DLLs loaded at run time come from: the system folder only, never the program's
// own folder or the working folder.
constexpr DWORD kSystemFolderOnly = LOAD_LIBRARY_SEARCH_SYSTEM32;

HMODULE loadSystemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, kSystemFolderOnly);
}

// The folder the browser starts in, when the shell starts it: the system folder, which is
// never removed, rather than the program's own, which would then stay in use until the
// browser ends. Empty when the system cannot say (the shell then uses the program's).
std::wstring browserFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return std::wstring(folder, length);
}

// How the shell wants COM on the thread that calls it: a single-threaded apartment, without
// the old OLE 1 DDE window.
constexpr DWORD kShellApartment = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE;

// COM on the calling thread, as the shell asks of whoever calls ShellExecuteW (its handlers
// may use COM), for as long as this lives. A thread that has COM already keeps it as it is:
// a single-threaded apartment is counted once more, a multithreaded one stays, and the
// shell then runs what needs an apartment on a thread of its own.
class shellApartment {
 public:
  shellApartment() : Ole(loadSystemLibrary(L"ole32.dll")) {
    using coInitializeEx = HRESULT WINAPI(void*, DWORD);
    auto initialize = systemFunctionAs<coInitializeEx>(Ole, "CoInitializeEx");
    Uninitialize = systemFunctionAs<coUninitialize>(Ole, "CoUninitialize");
    // S_OK and S_FALSE both count, and are each undone by one CoUninitialize.
    Initialized = initialize != nullptr && Uninitialize != nullptr &&
                  SUCCEEDED(initialize(nullptr, kShellApartment));
  }
  shellApartment(const shellApartment&) = delete;
  shellApartment& operator=(const shellApartment&) = delete;
  ~shellApartment() {
    if (Initialized) Uninitialize();
    if (Ole != nullptr) FreeLibrary(Ole);
  }

 private:
  using coUninitialize = void WINAPI();
  HMODULE Ole;
  coUninitialize* Uninitialize = nullptr;
  bool Initialized = false;
};

}  // namespace

status openBrowser(const std::string& url) {
  if (auto tested = openOnTestDesktop(url)) return *tested;
  using shellExecute =
      HINSTANCE WINAPI(HWND, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, int);
  HMODULE shell = loadSystemLibrary(L"shell32.dll");
  auto execute = systemFunctionAs<shellExecute>(shell, "ShellExecuteW");
  if (execute == nullptr) {
    if (shell != nullptr) FreeLibrary(shell);
    return browserFailed(0);
  }
  const std::wstring file = wide(url);
  const std::wstring folder = browserFolder();
  std::uintptr_t code = 0;
  {
    shellApartment com;
    code = reinterpret_cast<std::uintptr_t>(execute(nullptr, L"open", file.c_str(), nullptr,
                                                    folder.empty() ? nullptr : folder.c_str(),
                                                    kShowNormal));
  }
  if (shell != nullptr) FreeLibrary(shell);
  if (code > kShellSuccessAbove) return {};
  return browserFailed(static_cast<long long>(code));
}

// Another standard user cannot read a process's command line here, and the .html files'
// program may be another browser than the one for web addresses: the URL is opened as it
// is, and no launch file is left.
void forgetBrowserLaunch(const std::string&) {}

void restrictLibrarySearch() { SetDefaultDllDirectories(kSystemFolderOnly); }

void showError(const std::string& message) {
  if (showOnTestDesktop(message)) return;
  using messageBox = int WINAPI(HWND, const wchar_t*, const wchar_t*, unsigned);
  HMODULE user = loadSystemLibrary(L"user32.dll");
  // No owner window; application-modal (the default), and it returns once closed.
  if (auto show = systemFunctionAs<messageBox>(user, "MessageBoxW"))
    show(nullptr, wide(message).c_str(), kErrorCaption, kErrorBoxStyle);
  if (user != nullptr) FreeLibrary(user);
}

}  // namespace glimro::platform
