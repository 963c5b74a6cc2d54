// What the Windows files of the platform layer share: texts across the UTF-16 boundary,
// the system's error texts, the environment read as UTF-16, and the lookup of system
// functions by name. Internal to the platform layer.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/utf8.h"

namespace glimro::platform {

// Texts across the UTF-16 boundary.
using utf8::narrow;
using utf8::wide;

// The system's text for a Win32 error code, in the user's language.
std::string systemText(DWORD code);

// "op path: text", the form in which file errors reach the user.
error pathError(std::string_view op, std::string_view path, DWORD code);

// The value of an environment variable, or nothing when it is unset.
std::optional<std::wstring> wideEnvironment(const wchar_t* name);

// The function `name` of the system library `module`, as GetProcAddress finds it, or the
// replacement that a test has put in its place (fake_system_win32.h): the calls whose result
// only a real Windows can produce are made through this lookup, so that tests can give
// their results. Null when there is neither.
void* systemFunction(HMODULE module, const char* name);
template <typename F>
F* systemFunctionAs(HMODULE module, const char* name) {
  return reinterpret_cast<F*>(systemFunction(module, name));
}

// Puts replacement in place of every later lookup of `name` (nullptr: the system's own
// again). For tests only, through fake_system_win32.h.
void setSystemFunction(const char* name, void* replacement);

}  // namespace glimro::platform
