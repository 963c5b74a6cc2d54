// The guard on POSIX: a flock on a file in the user's private runtime folder, so that it
// vanishes with the last process that holds it open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/instance_guard.h"
#include "platform/private_folder_posix.h"
#include "platform/system_posix.h"

namespace glimro::platform {
void instanceGuard::release() {
  if (Handle >= 0) close(static_cast<int>(Handle));
  Handle = -1;
}

result<instanceGuard> createGuard(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.'))
    return fail("invalid guard name: " + name);
  auto folder = openPrivateFolder(defaultPrivatePlaces());
  if (!folder) return fail(folder.error());
  std::string file = name + ".lock";
  int fd = openat(folder->Fd, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int openErr = errno;
  close(folder->Fd);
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
