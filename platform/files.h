// Files and folders: the per-user cache folder, files written with a permission mode (the
// session file among them), files read without waiting on what is not a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace glimro::platform {

// The per-user cache folder (LocalAppData on Windows; $XDG_CACHE_HOME, else $HOME/.cache).
// Fails when the system gives no absolute folder.
result<std::string> cacheFolder();
// The environment variables that cacheFolder reads, the one that wins first, so that tests
// can point it elsewhere: LocalAppData on Windows; XDG_CACHE_HOME, then HOME on POSIX.
std::vector<std::string> cacheFolderVariables();

// Creates folder and its missing parents, each new one with permission mode `mode`.
status createFolders(const std::string& folder, unsigned mode);

// Writes bytes to path, created or truncated, with permission mode `mode` for a new file.
status writeFile(const std::string& path, std::string_view bytes, unsigned mode);

// Reads at most limit bytes from the regular file at path. Anything else (a folder, a named
// pipe, a device) is refused without waiting on it.
result<std::string> readRegularFile(const std::string& path, std::size_t limit);

// Creates path as a new file with permission mode `mode` and writes bytes to it. Fails when
// anything is at path already, a symbolic link included (which is never followed); a file
// whose writing fails is removed again.
status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode);

// Renames from to to, replacing an existing file at to.
status renameReplacing(const std::string& from, const std::string& to);

// Removes the file at path (a link itself, never what it names). Nothing at path is no error;
// a folder is not removed.
status removeFile(const std::string& path);

}  // namespace glimro::platform
