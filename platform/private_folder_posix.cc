#include "platform/private_folder_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/system_posix.h"

namespace glimro::platform {
namespace {

// The folder of this user's own in the shared temporary folder: prefix + uid.
constexpr const char* kSharedTempPrefix = "/tmp/glimro-dice-";
// The fallback's name in the user's cache folder.
constexpr const char* kCacheFolderName = "glimro-dice-run";

// Opens path when it is a directory of this user's that nobody else may enter (mode 0700);
// -1 with errno otherwise (EACCES for a folder of another owner or mode). A link is
// followed only where the user set it up (the runtime folder).
int openIfPrivate(const std::string& path, bool followLinks) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  int fd = open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP) errno = EACCES;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != 0700) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Makes path with mode 0700 when missing (exactly 0700, whatever the umask), then opens it
// if it is private.
int makeAndOpen(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) {
    chmod(path.c_str(), 0700);
  } else if (errno != EEXIST) {
    return -1;
  }
  return openIfPrivate(path, false);
}

}  // namespace

privatePlaces defaultPrivatePlaces() {
  privatePlaces places;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); isAbsolute(runtime))
    places.Runtime = runtime;
  places.SharedTemp = kSharedTempPrefix + std::to_string(geteuid());
  if (auto cache = cacheFolder()) {
    places.Cache = *cache;
    if (places.Cache.back() != '/') places.Cache += '/';
    places.Cache += kCacheFolderName;
  }
  return places;
}

result<privateFolder> openPrivateFolder(const privatePlaces& places) {
  if (!places.Runtime.empty()) {
    if (int fd = openIfPrivate(places.Runtime, true); fd >= 0)
      return privateFolder{fd, places.Runtime};
  }
  // Anyone may have made the shared one first: then it is not this user's, and passed over.
  int fd = makeAndOpen(places.SharedTemp);
  if (fd >= 0) return privateFolder{fd, places.SharedTemp};
  error failed = pathError("open", places.SharedTemp, errno);
  if (places.Cache.empty()) return fail(failed);
  // The cache folder is the user's own; its parents are made as the session folder's are.
  auto parent = places.Cache.substr(0, places.Cache.find_last_of('/'));
  if (auto made = createFolders(parent, 0700); !made) return fail(made.error());
  fd = makeAndOpen(places.Cache);
  if (fd < 0) return fail(pathError("open", places.Cache, errno));
  return privateFolder{fd, places.Cache};
}

}  // namespace glimro::platform
