// The steps that both programs take between main() and serveApp: the command line, the
// session file path, serving, and the error box for a failure. Runs on the main thread;
// every failure ends in an exit status, never in an exception.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/serve_app.h"
#include "platform/error.h"

namespace glimro::app {

// The whole box when no cache folder can be found for the default session file.
inline constexpr std::string_view kNoCacheFolderMessage = "作業フォルダーを取得できませんでした。";
// Shown for a malformed command line that has no console or stream to go to, with what to
// do and the parser's complaint after it.
inline constexpr std::string_view kMalformedMessage =
    "起動オプションに誤りがあるため、起動できませんでした。";

// Exit statuses.
inline constexpr int kExitNormal = 0;     // normal stop, quiet hand-off, help, no cache folder
inline constexpr int kExitFailure = 1;    // serveApp returned an error
inline constexpr int kExitMalformed = 2;  // the command line is malformed
// A second interrupt during the stop ended the program at once; what a shell reports for a
// program that Ctrl+C ended.
inline constexpr int kExitInterrupted = 130;

// What the two programs differ in.
struct program {
  std::string_view Name;  // in the usage summary
  std::span<const switchSpec> Switches;
  // The sheet loaders for the parsed switches.
  std::function<sheetLoaders(const switchValues&)> Loaders;
};

// The session file path: `given` unchanged when non-empty, else the file "session.json" in
// the folder "GlimroDice" of the cache folder. Fails when there is no cache folder.
result<std::string> sessionFilePath(const std::string& given);

// Runs the program with the arguments that follow its name; gives the exit status.
// platform::prepareInterrupts must have been called first.
int runProgram(const program& p, std::span<const std::string_view> args);

// The whole of main(): prepares the process (DLLs from the system folder only, then, before
// any thread exists so that every thread inherits them, the blocked interrupts), then runs
// the program with argv after its name.
int runMain(const program& p, int argc, char** argv);

}  // namespace glimro::app
