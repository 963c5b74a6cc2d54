// The user's desktop: the default browser and the error box.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace glimro::platform {

// Makes every DLL that the process loads from now on come from the system folder, never from
// the program's own folder (where a downloaded DLL may lie beside it). Call first in main,
// before any thread exists. Does nothing on systems without DLLs.
void restrictLibrarySearch();

// Opens the user's default browser at url. Fails with "標準ブラウザーの起動に失敗しました（%d）".
status openBrowser(const std::string& url);

// Shows message in the error box with the program's caption and returns once it is closed.
void showError(const std::string& message);

// The desktop that tests put in place of the real one, on every system alike, in builds with
// the test desktop hook (the CMake option GLIMRO_TEST_DESKTOP_HOOK; the shipped programs are
// built without it and ignore the variable): when the environment variable
// GLIMRO_TEST_DESKTOP names a folder, openBrowser writes its URL to the file "opened" there
// instead of starting a browser (and fails with the number in the file "browser-fails" when
// that file exists), and showError appends its message and a line break to the file
// "errors" there instead of showing a box.
inline constexpr std::string_view kTestDesktopVariable = "GLIMRO_TEST_DESKTOP";

}  // namespace glimro::platform
