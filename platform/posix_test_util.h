// What the POSIX tests of the platform layer share beyond scratch_test_util.h: permission
// modes read back, fake helper programs, and children waited for.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/scratch_test_util.h"

namespace glimro::platform {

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
  std::string all = glimro::testing::readAll(path), arg;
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
