// The state file: what the page keeps across launches (web/state.h has the record), in one
// small owner-only file beside the session file on Windows and in the state folder on POSIX.
// Written through a temporary file and a rename, one save at a time; read only when it is a
// regular file of at most the record's bound. Safe from any thread.
#pragma once

#include <mutex>
#include <string>

#include "platform/error.h"
#include "web/state.h"

namespace glimro::app {

// The state file's path: "state.json" in the folder "GlimroDice" of the state folder
// (platform/state_folder.h). Fails when the system gives no state folder.
result<std::string> stateFilePath();

class stateFile final : public web::stateKeeper {
 public:
  explicit stateFile(std::string path) : Path(std::move(path)) {}

  // The kept state; an empty one when there is no file. A file that cannot be used (not a
  // regular file, larger than the bound, not the record) is left alone and reported as
  // ignored: the next save replaces it.
  loaded load() override;
  // Reads the kept state (an unusable one counts as empty), applies update, and writes the
  // result in place of the file. Saves wait for each other, so the last one wins whole.
  status save(const web::stateUpdate& update) override;
  // Deletes the file; no file is no failure.
  status clear() override;

  const std::string& path() const { return Path; }

 private:
  loaded read() const;  // with Mu held
  std::string Path;
  std::mutex Mu;
};

}  // namespace glimro::app
