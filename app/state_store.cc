#include "app/state_store.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/state_folder.h"
#include "platform/utf8.h"

namespace glimro::app {
namespace {

namespace fs = std::filesystem;
using utf8::pathOf;

constexpr std::string_view kFolderName = "GlimroDice";
constexpr std::string_view kFileName = "state.json";
// The folder and the file are the user's alone, as the session file's are.
constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;
// A rename may meet a reader that holds the file open (on Windows): tried this often, with
// this pause after each failure.
constexpr int kRenameAttempts = 10;
constexpr auto kRenamePause = std::chrono::milliseconds(25);
// A regular file that cannot be read or is no state is looked at this often, with the same
// pause, before it counts as unusable.
constexpr int kReadAttempts = 4;

void removeQuietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(pathOf(path), ignored);
}

// Whether anything at all is at path, a dangling link included.
bool somethingAt(const std::string& path) {
  std::error_code failed;
  return fs::exists(fs::symlink_status(pathOf(path), failed));
}

}  // namespace

result<std::string> stateFilePath() {
  auto folder = platform::stateFolder();
  if (!folder) return fail(folder.error());
  const fs::path path = pathOf(*folder) / pathOf(kFolderName) / pathOf(kFileName);
  return utf8::textOf(path.lexically_normal());
}

stateFile::loaded stateFile::read() const {
  for (int attempt = 0;; ++attempt) {
    if (!somethingAt(Path)) return {};
    // Never waits on a pipe or a device, and never reads more than a record can be.
    auto bytes = platform::readRegularFile(Path, web::kMaxStateBytes + 1);
    auto state = bytes ? web::decodeState(*bytes) : fail(bytes.error());
    if (state) return {std::move(*state), false};
    // Another program's rename may be replacing the file this moment (on Windows the file
    // cannot then be opened): a regular file is looked at again before it counts as unusable,
    // so that a save never starts from nothing because of it.
    std::error_code e;
    if (attempt + 1 >= kReadAttempts || !fs::is_regular_file(fs::symlink_status(pathOf(Path), e)))
      return {{}, true};
    std::this_thread::sleep_for(kRenamePause);
  }
}

stateFile::loaded stateFile::load() {
  std::lock_guard lock(Mu);
  return read();
}

status stateFile::save(const web::stateUpdate& update) {
  std::lock_guard lock(Mu);
  const std::string text = encodeState(applyUpdate(read().State, update));
  if (auto made = platform::createFolders(utf8::textOf(pathOf(Path).parent_path()), kFolderMode);
      !made) {
    return made;
  }
  // Written aside as a new file (whatever stood at the temporary path is removed, never
  // written through) and moved into place: a reader finds the old state or the new one.
  const std::string tmp = Path + ".tmp";
  removeQuietly(tmp);
  if (auto written = platform::writeNewFile(tmp, text, kFileMode); !written) return written;
  // An empty folder in the file's place goes; anything else there is replaced by the rename.
  if (std::error_code e; fs::is_directory(fs::symlink_status(pathOf(Path), e))) {
    removeQuietly(Path);
  }
  status renamed;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    renamed = platform::renameReplacing(tmp, Path);
    if (renamed) return {};
    std::this_thread::sleep_for(kRenamePause);
  }
  removeQuietly(tmp);
  return renamed;
}

status stateFile::clear() {
  std::lock_guard lock(Mu);
  std::error_code failed;
  fs::remove(pathOf(Path), failed);
  if (failed) return fail("delete " + Path + ": " + failed.message());
  removeQuietly(Path + ".tmp");
  return {};
}

}  // namespace glimro::app
