// The guard on POSIX: a flock on a file in a private per-user folder, so that it vanishes
// with the last process that holds it open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/instance_guard.h"
#include "platform/system_posix.h"

namespace glimro::platform {
namespace {

// Fallback folder for the guard when there is no usable runtime folder: prefix + uid.
constexpr const char* kPrivateTmpPrefix = "/tmp/glimro-dice-";

// Opens a folder fit to hold the guard's lock: a directory owned by this user that nobody
// else may enter (mode 0700). The runtime folder may be a link the user set up; the private
// folder in /tmp, which anyone could have made first, may not.
int openPrivateFolder(const std::string& path, bool followLinks) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  int fd = open(path.c_str(), flags);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != 0700) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

result<int> openGuardFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); isAbsolute(runtime)) {
    if (int fd = openPrivateFolder(runtime, true); fd >= 0) return fd;
  }
  std::string folder = kPrivateTmpPrefix + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder must be exactly 0700.
    chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    return fail(pathError("mkdir", folder, errno));
  }
  int fd = openPrivateFolder(folder, false);
  if (fd < 0) {
    int err = errno == ELOOP ? EACCES : errno;
    return fail(pathError("open", folder, err));
  }
  return fd;
}

}  // namespace

void instanceGuard::release() {
  if (Handle >= 0) close(static_cast<int>(Handle));
  Handle = -1;
}

result<instanceGuard> createGuard(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.'))
    return fail("invalid guard name: " + name);
  auto folder = openGuardFolder();
  if (!folder) return fail(folder.error());
  std::string file = name + ".lock";
  int fd = openat(*folder, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int openErr = errno;
  close(*folder);
  if (fd < 0) return fail(pathError("open", file, openErr));

  instanceGuard guard;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    close(fd);
    if (err != EWOULDBLOCK) return fail(pathError("flock", file, err));
    guard.AlreadyExists = true;
    return guard;
  }
  guard.Handle = fd;
  return guard;
}

}  // namespace glimro::platform
