// What the POSIX tests of the platform layer share: environment variables and folders set
// up for one test, files read back, fake helper programs, and children waited for.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace glimro::platform {

// Sets environment variables for one test and puts the old values back afterwards.
class envOverride {
 public:
  envOverride() = default;
  envOverride(const envOverride&) = delete;
  envOverride& operator=(const envOverride&) = delete;
  ~envOverride() {
    for (auto& [name, old] : Saved) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, std::optional<std::string> value) {
    if (!Saved.contains(name)) {
      const char* old = std::getenv(name.c_str());
      Saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> Saved;
};

// A fresh folder (mode 0700) removed with everything in it at the end of the test.
class tempFolder {
 public:
  tempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "glimro-platform-XXXXXX").string();
    Path = mkdtemp(pattern.data());
  }
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;
  ~tempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  std::string operator/(std::string_view name) const { return Path + "/" + std::string(name); }
  const std::string& path() const { return Path; }

 private:
  std::string Path;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

inline void writeScript(const std::string& path, const std::string& body) {
  // bash, not dash: dash clears the signal mask that it inherited, bash hands it on.
  std::ofstream(path) << "#!/bin/bash\n" << body;
  chmod(path.c_str(), 0755);
}

// The arguments a fake helper program wrote to FAKE_RECORD, each ended by a NUL.
inline std::vector<std::string> recordedArgs(const std::string& path) {
  std::vector<std::string> args;
  std::string all = readAll(path), arg;
  std::istringstream in(all);
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// Waits up to `limit` for child; kills it when it is still running then.
inline int waitOrKill(pid_t child, std::chrono::milliseconds limit) {
  int status = 0;
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return status;
}

}  // namespace glimro::platform
