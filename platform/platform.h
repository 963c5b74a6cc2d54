// What differs between operating systems: the single-instance guard, the default browser,
// the error box, the per-user cache folder, the process id, the secure random source,
// the interrupt, the command line and the console, the environment, and files written with
// a permission mode. One implementation per system (platform_posix.cc, platform_win32.cc,
// chosen by the build); callers never test the system. All texts and paths are UTF-8.
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace glimro::platform {

// The per-user cache folder (LocalAppData on Windows; $XDG_CACHE_HOME, else $HOME/.cache).
// Fails when the system gives no absolute folder.
result<std::string> cacheFolder();
// The environment variables that cacheFolder reads, the one that wins first, so that tests
// can point it elsewhere: LocalAppData on Windows; XDG_CACHE_HOME, then HOME on POSIX.
std::vector<std::string> cacheFolderVariables();

// Opens the user's default browser at url. Fails with "標準ブラウザーの起動に失敗しました（%d）".
status openBrowser(const std::string& url);

// Shows message in the error box with the program's caption and returns once it is closed.
void showError(const std::string& message);

// The desktop that tests put in place of the real one, on every system alike: when the
// environment variable GLIMRO_TEST_DESKTOP names a folder, openBrowser writes its URL to
// the file "opened" there instead of starting a browser (and fails with the number in the
// file "browser-fails" when that file exists), and showError appends its message and a
// line break to the file "errors" there instead of showing a box.
inline constexpr std::string_view kTestDesktopVariable = "GLIMRO_TEST_DESKTOP";

// The arguments that follow the program's name, as UTF-8 (on Windows from the UTF-16
// command line, whatever the code page).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Connects a program without a console of its own (a Windows GUI program) to the console
// it was started from, if any, so that writeStandardError reaches it. Call once at start.
void reachConsole();

// Writes text to the standard error stream (the console, a pipe or a file).
void writeStandardError(std::string_view text);

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> environmentValue(const std::string& name);
// Sets (or, given nothing, removes) an environment variable of this process.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// The id of the current process.
std::int64_t processId();

// Fills out with bytes from the system's cryptographically secure random source.
status secureRandom(std::span<std::byte> out);

// The single-instance guard: a per-user named object that vanishes with its last holder.
class instanceGuard {
 public:
  instanceGuard() = default;
  instanceGuard(const instanceGuard&) = delete;
  instanceGuard& operator=(const instanceGuard&) = delete;
  instanceGuard(instanceGuard&&) noexcept;
  instanceGuard& operator=(instanceGuard&&) noexcept;
  ~instanceGuard();

  // True when another process held the guard already (ERROR_ALREADY_EXISTS on Windows).
  bool alreadyExists() const { return AlreadyExists; }

  // Gives up this process's hold. Idempotent.
  void release();

 private:
  friend result<instanceGuard> createGuard(const std::string& name);
  std::intptr_t Handle = -1;
  bool AlreadyExists = false;
};

// Creates or opens the guard called name ("GlimroDiceStandalone-v1"). An error carries the
// system's text.
result<instanceGuard> createGuard(const std::string& name);

// Calls onInterrupt (on a thread of its own) when the user interrupts the program (Ctrl+C;
// on POSIX also SIGTERM). Once the subscription is ended, interrupts are no longer caught.
class interruptSubscription {
 public:
  interruptSubscription() = default;
  interruptSubscription(interruptSubscription&&) noexcept = default;
  interruptSubscription& operator=(interruptSubscription&&) noexcept = default;
  ~interruptSubscription();
  // Ends the subscription. Idempotent; safe to call from any thread but the callback's own.
  void end();

 private:
  friend interruptSubscription subscribeInterrupt(std::function<void()> onInterrupt);
  struct state;
  std::shared_ptr<state> State;
};

// Must be called on the main thread before any other thread is started (POSIX blocks the
// signals in every thread so that only the subscription sees them).
void prepareInterrupts();
interruptSubscription subscribeInterrupt(std::function<void()> onInterrupt);

// Tunes the memory allocator for a program that reads a large workbook on a fresh thread
// per call: freed memory is kept for the next call instead of being handed back to the
// system and faulted in again. Call once on the main thread before other threads start.
void tuneMemory();

// Lowers the calling thread's scheduling priority a little (on a worker that reads
// workbooks), so that the threads answering requests go first when the processors are busy.
void lowerThreadPriority();

// Hands memory that the program has freed back to the system where the allocator kept it
// (after a burst of calls). May take a few milliseconds; call when nothing else runs.
void returnFreeMemory();

// Lets the process hold as many open connections as the system allows it (each open page
// keeps one). Call once at start-up.
void raiseOpenFileLimit();

// Keeps a socket (its native handle) from the programs that this process starts, such as
// the browser: they must not inherit the server's connections.
void keepFromChildren(std::intptr_t socket);

// A TCP socket listening on 127.0.0.1:port (port 0: the system picks one), kept from child
// processes, with the port it got. The caller owns Handle: it hands it to the server or
// closes it with closeSocket. Fails with "listen tcp4 127.0.0.1:PORT: " and the system's text.
struct listeningSocket {
  std::intptr_t Handle = -1;
  std::uint16_t Port = 0;
};
result<listeningSocket> listenLoopback(std::uint16_t port);

// Closes a socket that listenLoopback made. Idempotent for -1.
void closeSocket(std::intptr_t socket);

// Creates folder and its missing parents, each new one with permission mode `mode`.
status createFolders(const std::string& folder, unsigned mode);

// Writes bytes to path, created or truncated, with permission mode `mode` for a new file.
status writeFile(const std::string& path, std::string_view bytes, unsigned mode);

// Reads at most limit bytes from the regular file at path. Anything else (a folder, a named
// pipe, a device) is refused without waiting on it.
result<std::string> readRegularFile(const std::string& path, std::size_t limit);

// Creates path as a new file with permission mode `mode` and writes bytes to it. Fails when
// anything is at path already, a symbolic link included (which is never followed); a file
// whose writing fails is removed again.
status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode);

// Renames from to to, replacing an existing file at to.
status renameReplacing(const std::string& from, const std::string& to);

}  // namespace glimro::platform
