#include "app/entry.h"

#include <filesystem>
#include <vector>

#include "app/start_failure.h"
#include "app/state_store.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace glimro::app {
namespace {

// The folder below the cache folder, and the session file in it.
constexpr std::string_view kSessionFolder = "GlimroDice";
constexpr std::string_view kSessionFileName = "session.json";

// The switches of p as a user would type them: "-no-browser、-session-file".
std::string switchNames(const program& p) {
  std::string names;
  for (const auto& s : p.Switches) {
    if (!names.empty()) names += "、";
    names += "-" + std::string(s.Name);
  }
  return names;
}

std::string malformedText(const program& p, const std::string& complaint) {
  return startFailureText(kMalformedMessage,
                          "ショートカットやコマンドで指定したオプションを確かめてください。"
                          "使えるオプションは " +
                              switchNames(p) + " です。",
                          complaint);
}

}  // namespace

result<std::string> sessionFilePath(const std::string& given) {
  if (!given.empty()) return given;
  auto folder = platform::cacheFolder();
  if (!folder) return fail(folder.error());
  // Paths are UTF-8 text; u8 paths keep them so where the system's narrow paths are not.
  const std::filesystem::path path =
      utf8::pathOf(*folder) / utf8::pathOf(kSessionFolder) / utf8::pathOf(kSessionFileName);
  return utf8::textOf(path.lexically_normal());
}

int runProgram(const program& p, std::span<const std::string_view> args) {
  commandLine line = parseCommandLine(p.Switches, args);
  if (line.Outcome == commandLine::outcome::help) {
    platform::writeStandardError(usage(p.Name, p.Switches));
    return kExitNormal;
  }
  if (line.Outcome == commandLine::outcome::malformed) {
    // From a console or with its output redirected, the complaint and the usage go there and
    // nothing else shows. A GUI program started from a shortcut has neither, and its bad
    // switch would end it unseen: the box says it instead.
    if (!platform::writeStandardError(line.Complaint + "\n" + usage(p.Name, p.Switches)))
      platform::showError(malformedText(p, line.Complaint));
    return kExitMalformed;
  }

  auto session = sessionFilePath(line.Values.text(kSessionFileSwitch.Name));
  if (!session) {
    platform::showError(std::string(kNoCacheFolderMessage));
    return kExitNormal;
  }

  serveOptions options;
  options.NoBrowser = line.Values.flag(kNoBrowserSwitch.Name);
  options.NoSingleInstance = line.Values.flag(kNoSingleInstanceSwitch.Name);
  options.SessionFile = std::move(*session);
  // Without a state folder the program runs as ever, keeping nothing.
  options.StateFile = stateFilePath().value_or("");
  options.Loaders = p.Loaders(line.Values);
  if (auto served = serveApp(options); !served) {
    platform::showError(served.error().Message);
    return kExitFailure;
  }
  return kExitNormal;
}

int runMain(const program& p, int argc, char** argv) {
  platform::restrictLibrarySearch();
  platform::prepareInterrupts();
  platform::tuneMemory();
  platform::raiseOpenFileLimit();
  const std::vector<std::string> given = platform::commandLineArguments(argc, argv);
  std::vector<std::string_view> args(given.begin(), given.end());
  return runProgram(p, args);
}

}  // namespace glimro::app
