// The session file: where a running instance records its address so that a second launch
// can find it. Runs on the main thread; failures carry the system's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

namespace glimro::app {

struct sessionInfo {
  std::string App;
  std::string URL;
  std::int64_t PID = 0;
};

// Writes {"app","url","pid"} through path + ".tmp" and a rename (folder 0700, file 0600),
// trying the rename again for about 2 seconds while another program holds the file. A file
// where the folder belongs, or a folder at path or at the temporary path, fails with a
// Japanese sentence that names it; other failures carry the system's text.
status saveSession(const std::string& path, const std::string& app, const std::string& url,
                   std::int64_t pid);

// Deletes the file at path if it still names url; never fails.
void removeSession(const std::string& path, const std::string& url);

// The session of a live instance of this program, proved by its health answer; nullopt
// when the file is missing, malformed, names another program or nobody answers.
std::optional<sessionInfo> readActiveSession(const std::string& path);

}  // namespace glimro::app
