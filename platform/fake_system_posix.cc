/*
 * Lets tests steer and observe a POSIX system: where guard lock files go, what mode a path has,
 * which files are held open. Whatever must be undone comes back as a shared_ptr whose deleter
 * undoes it when the last copy is dropped. blockGuard reads the XDG_RUNTIME_DIR that isolateGuards
 * sets, so isolateGuards has to run first.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/fake_system.h"
#include "platform/platform.h"

namespace glimro::platform {

void isolateGuards(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setEnvironment("XDG_RUNTIME_DIR", folder);
}

unsigned accessMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  // Drops the file type bits: 0100600, a regular file, becomes 0600.
  return st.st_mode & 07777;
}

bool accessIsKept() { return true; }

bool makeNamedPipe(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

std::shared_ptr<void> holdOpen(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The 1 is never dereferenced; it only tells success from the null of a failed open.
  return std::shared_ptr<void>(reinterpret_cast<void*>(1), [fd](void*) { close(fd); });
}

std::shared_ptr<void> holdOpenUnshared(const std::string& path) { return holdOpen(path); }

std::shared_ptr<void> blockGuard(const std::string& name) {
  // A folder where the guard's lock file belongs makes opening it fail.
  auto runtime = environmentValue("XDG_RUNTIME_DIR");
  std::filesystem::path lock = std::filesystem::path(runtime.value_or("/tmp")) / (name + ".lock");
  std::filesystem::create_directory(lock);
  // Null even on success: the deleter still runs, so callers can't test this pointer.
  return std::shared_ptr<void>(nullptr, [lock](void*) {
    std::error_code ignored;
    std::filesystem::remove(lock, ignored);
  });
}

}  // namespace glimro::platform
