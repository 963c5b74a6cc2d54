// The running process and its surroundings: the command line, the console, the environment,
// the process id, the secure random source, memory, thread priority and the open-file limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace glimro::platform {

// The arguments that follow the program's name, as UTF-8 (on Windows from the UTF-16
// command line, whatever the code page).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Writes text to the standard error stream (the console, a pipe or a file). A program
// without one (a Windows GUI program) writes to the console it was started from, if any,
// attached for this write only: attached, the console's Ctrl+C and its closing would end the
// program. Whether the whole text reached a stream or a console (an empty text always does):
// false when the program has neither, as a GUI program started from a shortcut.
bool writeStandardError(std::string_view text);

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> environmentValue(const std::string& name);
// Sets (or, given nothing, removes) an environment variable of this process.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// The id of the current process.
std::int64_t processId();

// Ends the process at once with exit status `code`: no destructors or exit handlers run, and
// the other threads stop wherever they are. For a stop that must not wait on a thread that
// does not end; whatever must not be left behind is removed before.
[[noreturn]] void endProcessNow(int code);

// Fills out with bytes from the system's cryptographically secure random source.
status secureRandom(std::span<std::byte> out);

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

}  // namespace glimro::platform
