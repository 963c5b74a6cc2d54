// The single-instance guard: a per-user named object that vanishes with its last holder (a
// locked file on POSIX, a named mutex on Windows). What owns the handle is the same on every
// system (instance_guard.cc); taking and letting go of it is each system's own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace glimro::platform {

class instanceGuard {
 public:
  instanceGuard() = default;
  instanceGuard(const instanceGuard&) = delete;
  instanceGuard& operator=(const instanceGuard&) = delete;
  instanceGuard(instanceGuard&&) noexcept;
  instanceGuard& operator=(instanceGuard&&) noexcept;
  ~instanceGuard();

  // True when another process held the guard already (on Windows ERROR_ALREADY_EXISTS, or a
  // mutex that this process may not open, made by an instance with more rights; then this
  // guard holds no handle).
  bool alreadyExists() const { return AlreadyExists; }

  // Gives up this process's hold. Idempotent.
  void release();

 private:
  friend result<instanceGuard> createGuard(const std::string& name);
  std::intptr_t Handle = -1;
  bool AlreadyExists = false;
};

// Creates or opens the guard called name ("GlimroDiceStandalone-v1"). An error carries the
// system's text.
result<instanceGuard> createGuard(const std::string& name);

}  // namespace glimro::platform
