// The guard's ownership, alike on every system: a moved guard hands its handle on, and the
// last owner releases it.
#include "platform/instance_guard.h"

namespace glimro::platform {

instanceGuard::instanceGuard(instanceGuard&& other) noexcept
    : Handle(other.Handle), AlreadyExists(other.AlreadyExists) {
  other.Handle = -1;
}

instanceGuard& instanceGuard::operator=(instanceGuard&& other) noexcept {
  if (this != &other) {
    release();
    Handle = other.Handle;
    AlreadyExists = other.AlreadyExists;
    other.Handle = -1;
  }
  return *this;
}

instanceGuard::~instanceGuard() { release(); }

}  // namespace glimro::platform
