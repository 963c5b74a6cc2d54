/*
 * Reads one response header through WinHttpQueryHeaders, as text or as a number. Sizes are in
 * bytes while wstring counts wchar_t, so header converts at each step.
 */
#include "sheet/download/download_winhttp_text.h"

namespace glimro::sheet {

std::optional<std::wstring> header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  // The first call has no buffer: this error means the header exists and size holds its length.
  // For "abc", size becomes 8 and value gets 5 characters.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // On success size leaves out the terminator: 6 bytes for "abc", so 3 characters stay.
  value.resize(size / sizeof(wchar_t));
  return value;
}

std::optional<DWORD> numberHeader(HINTERNET request, DWORD query) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (!WinHttpQueryHeaders(request, query | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &value, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace glimro::sheet
