// Files and folders on POSIX, with permission modes as given and links never followed
// where a new file is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/system_posix.h"

namespace glimro::platform {

result<std::string> cacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); isAbsolute(cache)) return cache;
  if (const char* home = std::getenv("HOME"); isAbsolute(home)) {
    std::string folder = home;
    if (folder.back() != '/') folder += '/';
    return folder + ".cache";
  }
  return fail("neither $XDG_CACHE_HOME nor $HOME is an absolute path");
}

std::vector<std::string> cacheFolderVariables() { return {"XDG_CACHE_HOME", "HOME"}; }

status createFolders(const std::string& folder, unsigned mode) {
  struct stat st;
  if (folder.empty() || (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return {};
  // Each missing folder from the top down, so that every new one gets mode.
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string part = folder.substr(0, end);
    if (!part.empty() && part.back() != '/' &&
        mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0) {
      // An existing folder is fine whatever mkdir said (EACCES or EROFS above a home).
      int err = errno;
      bool isFolder = stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (!isFolder) return fail(pathError("mkdir", part, err == EEXIST ? ENOTDIR : err));
    }
    if (end == std::string::npos) return {};
  }
}

namespace {

// Writes all of bytes to the open fd and closes it.
status writeAndClose(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return fail(pathError("write", path, err));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0) return fail(pathError("close", path, errno));
  return {};
}

}  // namespace

status writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(pathError("open", path, errno));
  return writeAndClose(fd, path, bytes);
}

status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC,
                static_cast<mode_t>(mode));
  if (fd < 0) return fail(pathError("open", path, errno));
  auto written = writeAndClose(fd, path, bytes);
  if (!written) unlink(path.c_str());
  return written;
}

result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
  // Not blocking, so that opening a named pipe with no writer returns at once.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  struct stat st {};
  const int statErr = fstat(fd, &st) != 0   ? errno
                      : S_ISREG(st.st_mode) ? 0
                      : S_ISDIR(st.st_mode) ? EISDIR
                                            : EINVAL;
  if (statErr != 0) {
    close(fd);
    return fail(pathError("read", path, statErr));
  }
  std::string bytes;
  bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size)));
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() >= limit) break;
      // The file grew since it was looked at: read on up to the limit.
      bytes.resize(std::min(limit, bytes.size() + (1 << 20)));
    }
    ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return fail(pathError("read", path, err));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(have);
  return bytes;
}

status renameReplacing(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0)
    return fail(pathError("rename", from + " " + to, errno));
  return {};
}

status removeFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return {};
  const int err = errno;
  if (err == ENOENT) return {};
  return fail(pathError("remove", path, err));
}

}  // namespace glimro::platform
