#include "app/entry.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/platform.h"

namespace glimro::app {
namespace {

// The folder below the cache folder, and the session file in it.
constexpr std::string_view kSessionFolder = "GlimroDice";
constexpr std::string_view kSessionFileName = "session.json";

// The usage summary goes to standard error, the only console output of the program.
void writeStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

result<std::string> sessionFilePath(const std::string& given) {
  if (!given.empty()) return given;
  auto folder = platform::cacheFolder();
  if (!folder) return std::unexpected(folder.error());
  std::filesystem::path path(*folder);
  path /= kSessionFolder;
  path /= kSessionFileName;
  return path.lexically_normal().string();
}

int runProgram(const program& p, std::span<const std::string_view> args) {
  commandLine line = parseCommandLine(p.Switches, args);
  if (line.Outcome == commandLine::outcome::help) {
    writeStderr(usage(p.Name, p.Switches));
    return kExitNormal;
  }
  if (line.Outcome == commandLine::outcome::malformed) {
    writeStderr(line.Complaint + "\n" + usage(p.Name, p.Switches));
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
  options.Loaders = p.Loaders(line.Values);
  if (auto served = serveApp(options); !served) {
    platform::showError(served.error().Message);
    return kExitFailure;
  }
  return kExitNormal;
}

int runMain(const program& p, int argc, char** argv) {
  platform::prepareInterrupts();
  platform::tuneMemory();
  platform::raiseOpenFileLimit();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return runProgram(p, args);
}

}  // namespace glimro::app
