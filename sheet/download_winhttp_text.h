// Text at the WinHTTP boundary: UTF-8 to and from UTF-16, and the values of response
// headers. Pure functions, safe on any thread.
#pragma once

#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <optional>
#include <string>
#include <string_view>

namespace glimro::sheet {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

// The response header `query` (a WINHTTP_QUERY_ value) of request; nullopt when absent.
std::optional<std::wstring> header(HINTERNET request, DWORD query);
// The same, read as a number.
std::optional<DWORD> numberHeader(HINTERNET request, DWORD query);

}  // namespace glimro::sheet
