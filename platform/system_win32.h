// What the Windows files of the platform layer share: texts across the UTF-16 boundary,
// the system's error texts, and the environment read as UTF-16. Internal to the platform
// layer.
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

}  // namespace glimro::platform
