// Windows side of the platform layer: the guard is a named mutex in the logon session's
// namespace, the browser is opened through the shell, the error box is a message box, and
// every text crosses into Win32 as UTF-16. The functions of shell32.dll and user32.dll, and
// CreateMutexW, are looked up when they are called, so that nothing is loaded unless used.
#include <windows.h>
#include <winsock2.h>
// After windows.h:
#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace glimro::platform {
namespace {

using namespace std::chrono_literals;

// Caption of the error box.
constexpr const wchar_t* kErrorCaption = L"テイマーとペルキア検索";
// The guard lives in the namespace of the current logon session.
constexpr std::wstring_view kGuardNamespace = L"Local\\";
// ShellExecuteW: show the window normally (SW_SHOWNORMAL).
constexpr int kShowNormal = 1;
// ShellExecuteW results above this mean success.
constexpr std::uintptr_t kShellSuccessAbove = 32;
// MessageBoxW style: the error (stop) icon and an OK button only (MB_ICONERROR | MB_OK).
constexpr unsigned kErrorBoxStyle = 16;
// How long a closing console waits for the program to unwind before Windows ends it (the
// system allows about five seconds).
constexpr auto kCloseUnwindWait = 4500ms;

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The system's text for a Win32 error code, in the user's language.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

// "op path: text", the form in which file errors reach the user.
error pathError(std::string_view op, std::string_view path, DWORD code) {
  std::string text(op);
  text.append(" ").append(path).append(": ").append(systemText(code));
  return error(std::move(text));
}

std::optional<std::wstring> wideEnvironment(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

// The folder of the test desktop, when tests have put one in place.
std::optional<std::string> testDesktop() {
  auto folder = environmentValue(std::string(kTestDesktopVariable));
  if (!folder || folder->empty()) return std::nullopt;
  return folder;
}

std::filesystem::path pathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

status browserFailed(std::uintptr_t code) {
  return fail("標準ブラウザーの起動に失敗しました（" + std::to_string(code) + "）");
}

// A security descriptor that lets only the current user in (mode 0600 or 0700), or none
// (the folder's inherited access) for any other mode.
class privateAccess {
 public:
  explicit privateAccess(unsigned mode) {
    if ((mode & 077) != 0) return;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* sid = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      // Protected (nothing inherited), full access for this user and nobody else.
      std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
      LocalFree(sid);
      if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &Descriptor, nullptr)) {
        Attributes.nLength = sizeof Attributes;
        Attributes.lpSecurityDescriptor = Descriptor;
        Attributes.bInheritHandle = FALSE;
      }
    }
    CloseHandle(token);
  }
  privateAccess(const privateAccess&) = delete;
  privateAccess& operator=(const privateAccess&) = delete;
  ~privateAccess() {
    if (Descriptor != nullptr) LocalFree(Descriptor);
  }
  SECURITY_ATTRIBUTES* get() { return Descriptor != nullptr ? &Attributes : nullptr; }

 private:
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  SECURITY_ATTRIBUTES Attributes{};
};

bool isFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

result<std::string> cacheFolder() {
  auto folder = wideEnvironment(L"LocalAppData");
  if (!folder || folder->empty()) return fail("LocalAppData is not set");
  return narrow(*folder);
}

std::vector<std::string> cacheFolderVariables() { return {"LocalAppData"}; }

status openBrowser(const std::string& url) {
  if (auto desktop = testDesktop()) {
    std::ofstream(pathOf(*desktop + "\\opened"), std::ios::binary | std::ios::trunc) << url;
    std::ifstream fails(pathOf(*desktop + "\\browser-fails"));
    if (std::uintptr_t code = 0; fails >> code) return browserFailed(code);
    return {};
  }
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
  return browserFailed(code);
}

void showError(const std::string& message) {
  if (auto desktop = testDesktop()) {
    std::ofstream(pathOf(*desktop + "\\errors"), std::ios::binary | std::ios::app)
        << message << "\n";
    return;
  }
  using messageBox = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, unsigned);
  HMODULE user = LoadLibraryW(L"user32.dll");
  if (user == nullptr) return;
  auto show =
      reinterpret_cast<messageBox>(reinterpret_cast<void*>(GetProcAddress(user, "MessageBoxW")));
  if (show != nullptr) show(nullptr, wide(message).c_str(), kErrorCaption, kErrorBoxStyle);
  FreeLibrary(user);
}

std::int64_t processId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

status secureRandom(std::span<std::byte> out) {
  while (!out.empty()) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 20));
    NTSTATUS rc = BCryptGenRandom(nullptr, reinterpret_cast<unsigned char*>(out.data()), n,
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (rc < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(rc));
      return fail(std::string("BCryptGenRandom: ") + code);
    }
    out = out.subspan(n);
  }
  return {};
}

std::vector<std::string> commandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  return args;
}

void reachConsole() {
  // A GUI program has no standard streams of its own unless they were redirected; then the
  // console it was started from, if any, takes them.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  SetStdHandle(STD_ERROR_HANDLE, console);
  if (HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE); out == nullptr || out == INVALID_HANDLE_VALUE)
    SetStdHandle(STD_OUTPUT_HANDLE, console);
}

void writeStandardError(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(err, &mode)) {
    // A console shows UTF-16 whatever its code page.
    const std::wstring w = wide(text);
    DWORD written = 0;
    WriteConsoleW(err, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    return;
  }
  // A pipe or a file gets the UTF-8 bytes.
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return;
    text.remove_prefix(written);
  }
}

std::optional<std::string> environmentValue(const std::string& name) {
  auto value = wideEnvironment(wide(name).c_str());
  if (!value) return std::nullopt;
  return narrow(*value);
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

instanceGuard::instanceGuard(instanceGuard&& other) noexcept
    : Handle(other.Handle), AlreadyExists(other.AlreadyExists) {
  other.Handle = -1;
}

instanceGuard& instanceGuard::operator=(instanceGuard&& other) noexcept {
  if (this != &other) {
    release();
    Handle = other.Handle;
    AlreadyExists = other.AlreadyExists;
    other.Handle = -1;
  }
  return *this;
}

instanceGuard::~instanceGuard() { release(); }

void instanceGuard::release() {
  if (Handle != -1) CloseHandle(reinterpret_cast<HANDLE>(Handle));
  Handle = -1;
}

result<instanceGuard> createGuard(const std::string& name) {
  using createMutex = HANDLE(WINAPI*)(SECURITY_ATTRIBUTES*, BOOL, const wchar_t*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto create = kernel == nullptr ? nullptr
                                  : reinterpret_cast<createMutex>(reinterpret_cast<void*>(
                                        GetProcAddress(kernel, "CreateMutexW")));
  if (create == nullptr) return std::unexpected(error(systemText(GetLastError())));
  const std::wstring full = std::wstring(kGuardNamespace) + wide(name);
  // No security attributes, not initially owned: the guard is the object's existence.
  HANDLE mutex = create(nullptr, FALSE, full.c_str());
  DWORD code = GetLastError();
  if (mutex == nullptr) return std::unexpected(error(systemText(code)));
  instanceGuard guard;
  guard.Handle = reinterpret_cast<std::intptr_t>(mutex);
  guard.AlreadyExists = code == ERROR_ALREADY_EXISTS;
  return guard;
}

namespace {

// The one subscription that the console's control handler reports to.
struct interruptWaiter {
  std::function<void()> OnInterrupt;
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
      // meantime, and its own exit ends this wait.
      w->OnInterrupt();
      std::this_thread::sleep_for(kCloseUnwindWait);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct interruptSubscription::state {
  std::shared_ptr<interruptWaiter> Waiter;
};

void tuneMemory() {}

void raiseOpenFileLimit() {}

void prepareInterrupts() {
  // A program started with Ctrl+C ignored would otherwise keep ignoring it.
  SetConsoleCtrlHandler(nullptr, FALSE);
}

interruptSubscription subscribeInterrupt(std::function<void()> onInterrupt) {
  interruptSubscription sub;
  sub.State = std::make_shared<interruptSubscription::state>();
  auto w = std::make_shared<interruptWaiter>();
  w->OnInterrupt = std::move(onInterrupt);
  sub.State->Waiter = w;
  {
    std::lock_guard lock(activeLock);
    active = w;
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  return sub;
}

void interruptSubscription::end() {
  if (!State) return;
  auto w = State->Waiter;
  State.reset();
  std::lock_guard lock(activeLock);
  if (active == w) {
    active.reset();
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  }
}

interruptSubscription::~interruptSubscription() { end(); }

status createFolders(const std::string& folder, unsigned mode) {
  std::wstring path = wide(folder);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  if (path.empty() || isFolder(path)) return {};
  privateAccess access(mode);
  // Each missing folder from the top down, so that every new one gets the access. A drive
  // ("C:") or the server and share of a UNC path ("\\server\share") are never made.
  std::size_t start = 0;
  if (path.starts_with(L"\\\\")) {
    start = path.find(L'\\', 2);
    if (start != std::wstring::npos) start = path.find(L'\\', start + 1);
  } else if (path.size() >= 2 && path[1] == L':') {
    start = 2;
  }
  if (start == std::wstring::npos) return {};
  for (std::size_t end = path.find(L'\\', start + 1);; end = path.find(L'\\', end + 1)) {
    std::wstring part = path.substr(0, end);
    if (!part.empty() && part.back() != L'\\' && !isFolder(part) &&
        !CreateDirectoryW(part.c_str(), access.get())) {
      DWORD code = GetLastError();
      if (!isFolder(part)) return std::unexpected(pathError("mkdir", narrow(part), code));
    }
    if (end == std::wstring::npos) return {};
  }
}

namespace {

// Creates path with `disposition` (CREATE_ALWAYS or CREATE_NEW) and the access of `mode`,
// writes bytes and closes it. A file this call made is removed again when writing fails.
status createAndWrite(const std::string& path, std::string_view bytes, unsigned mode,
                      DWORD disposition) {
  privateAccess access(mode);
  const std::wstring name = wide(path);
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, access.get(), disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(pathError("open", path, GetLastError()));
  auto failed = [&](std::string_view op, DWORD code) {
    if (disposition == CREATE_NEW) DeleteFileW(name.c_str());
    return std::unexpected(pathError(op, path, code));
  };
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(),
                   static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30)), &written,
                   nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(file);
      return failed("write", code);
    }
    bytes.remove_prefix(written);
  }
  if (!CloseHandle(file)) return failed("close", GetLastError());
  return {};
}

}  // namespace

status writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  return createAndWrite(path, bytes, mode, CREATE_ALWAYS);
}

status renameReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return std::unexpected(pathError("rename", from + " " + to, GetLastError()));
  return {};
}

void lowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

void returnFreeMemory() { HeapCompact(GetProcessHeap(), 0); }

void keepFromChildren(std::intptr_t socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

result<listeningSocket> listenLoopback(std::uint16_t port) {
  auto failed = [port](DWORD code) {
    return fail("listen tcp4 127.0.0.1:" + std::to_string(port) + ": " + systemText(code));
  };
  // Winsock counts its users; the server's library starts it too.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return failed(static_cast<DWORD>(started));
  // Made here rather than by the server's library, so that the server can take the socket
  // over as it is: handing a socket from one completion port to another needs a call that
  // not every Windows (nor Wine) has.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return failed(static_cast<DWORD>(WSAGetLastError()));
  // No other program may bind the same port while this one listens.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  int size = sizeof at;
  if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    DWORD code = static_cast<DWORD>(WSAGetLastError());
    closesocket(s);
    return failed(code);
  }
  return listeningSocket{static_cast<std::intptr_t>(s), ntohs(at.sin_port)};
}

void closeSocket(std::intptr_t socket) {
  if (socket != -1) closesocket(static_cast<SOCKET>(socket));
}

status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  // CREATE_NEW fails on anything already there, a link included, which is never followed.
  return createAndWrite(path, bytes, mode, CREATE_NEW);
}

result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
  // A folder cannot be opened this way; a pipe or a device is refused by its type below.
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(pathError("open", path, GetLastError()));
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return std::unexpected(pathError("read", path, ERROR_INVALID_FUNCTION));
  }
  std::string bytes;
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(std::min(limit, bytes.size() + (1u << 20)));
    }
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + have,
                  static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, 1u << 30)), &got,
                  nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(file);
      return std::unexpected(pathError("read", path, code));
    }
    if (got == 0) break;
    have += got;
  }
  CloseHandle(file);
  bytes.resize(have);
  return bytes;
}

}  // namespace glimro::platform
