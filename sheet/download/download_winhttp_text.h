// Text at the WinHTTP boundary: UTF-8 to and from UTF-16 (platform/utf8.h's), and the values
// of response headers. Pure functions, safe on any thread.
#pragma once

#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace glimro::sheet {

using utf8::narrow;
using utf8::wide;

// The response header `query` (a WINHTTP_QUERY_ value) of request; nullopt when absent.
std::optional<std::wstring> header(HINTERNET request, DWORD query);
// The same, read as a number.
std::optional<DWORD> numberHeader(HINTERNET request, DWORD query);

}  // namespace glimro::sheet
