// What Windows tests change in the system around the program, beyond fake_system.h: the
// system functions whose results only a real Windows gives (an elevated instance's guard,
// the shell, the message box, the console) are replaced for a test. Linked into tests only.
#pragma once

#include <memory>

namespace glimro::platform {

// Makes every lookup of the system function `name` in the platform layer give replacement
// until the returned value is dropped. The replacement must have the system function's
// signature and calling convention (WINAPI).
std::shared_ptr<void> replaceSystemFunction(const char* name, void* replacement);
template <typename F>
std::shared_ptr<void> replaceSystemFunction(const char* name, F* replacement) {
  return replaceSystemFunction(name, reinterpret_cast<void*>(replacement));
}

}  // namespace glimro::platform
