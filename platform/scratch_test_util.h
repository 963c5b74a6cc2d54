// What tests on every system share around the file system and the environment: a scratch
// folder of their own, environment variables set for one test, and whole files written and
// read back. Header-only, for tests; neither class is thread-safe, and neither throws from
// its destructor.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process.h"

namespace glimro::testing {

// A path from its UTF-8 text, and the UTF-8 text of a path, whatever the system's own
// narrow encoding.
inline std::filesystem::path toPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string toUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh folder in the system's temporary folder, named "glimro-NAME-PID-N" (NAME may be
// Japanese), unique to this process and test and private to the user: owner-only where the
// system has permission modes (on Windows the user's temporary folder is private already).
// It is removed with everything in it when the object goes. Throws when no folder can be
// made, which fails the test.
class scratchFolder {
 public:
  explicit scratchFolder(std::string_view name = "scratch") {
    namespace fs = std::filesystem;
    const fs::path temporary = fs::temp_directory_path();
    // A folder of this name left by an earlier process with the same id, or one that someone
    // else made, is skipped: only a folder this call made is taken. It is made private before
    // anything is put in it, and taken only while still empty.
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate =
          temporary / toPath("glimro-" + std::string(name) + "-" +
                             std::to_string(platform::processId()) + "-" + std::to_string(++Count));
      std::error_code failed;
      if (!fs::create_directory(candidate, failed) || failed) continue;
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, failed);
      if (failed || !fs::is_empty(candidate, failed) || failed) continue;
      Path = std::move(candidate);
      return;
    }
    throw std::runtime_error("no scratch folder could be made in " + toUtf8(temporary));
  }
  scratchFolder(const scratchFolder&) = delete;
  scratchFolder& operator=(const scratchFolder&) = delete;
  ~scratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }

  const std::filesystem::path& path() const { return Path; }
  // The folder as UTF-8, as the platform layer's functions take paths.
  std::string utf8() const { return toUtf8(Path); }
  // The UTF-8 path of `relative` (UTF-8, "/" between its parts) inside the folder, with the
  // system's own separators.
  std::string operator/(std::string_view relative) const {
    return toUtf8((Path / toPath(relative)).make_preferred());
  }

 private:
  static inline int Count = 0;
  std::filesystem::path Path;
};

// Sets environment variables for one test and puts the old values back when it goes.
class envOverride {
 public:
  envOverride() = default;
  // Sets one variable (or, given nothing, removes it).
  envOverride(const std::string& name, const std::optional<std::string>& value) {
    set(name, value);
  }
  envOverride(const envOverride&) = delete;
  envOverride& operator=(const envOverride&) = delete;
  ~envOverride() {
    for (const auto& [name, old] : Saved) platform::setEnvironment(name, old);
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!Saved.contains(name)) Saved[name] = platform::environmentValue(name);
    platform::setEnvironment(name, value);
  }

 private:
  std::map<std::string, std::optional<std::string>> Saved;
};

// The whole file at path; empty when it cannot be read.
inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes bytes to the file at path, created or truncated.
inline void writeAll(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace glimro::testing
