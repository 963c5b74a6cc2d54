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
// Where any local user can read the command line of another's process (POSIX), url is not
// given to the browser: it is opened on a launch file that only this user can read (mode
// 0600, in the user's private runtime folder), a page that sends it on to url at once.
status openBrowser(const std::string& url);

// Removes the launch files that lead to url (left by this process or by a second launch
// handed off to it), and any left for more than an hour; nothing where there are none. Call
// once a page at url has connected, and at the stop.
void forgetBrowserLaunch(const std::string& url);

// Shows message in the error box with the program's caption and returns once it is closed.
void showError(const std::string& message);

// The desktop that tests put in place of the real one, on every system alike, in builds with
// the test desktop hook (the CMake option GLIMRO_TEST_DESKTOP_HOOK; the shipped programs are
// built without it and ignore the variable): when the environment variable
// GLIMRO_TEST_DESKTOP names a folder, openBrowser writes what it would give the browser (the
// URL, or the launch file's path) to the file "opened" there instead of starting a browser,
// and the URL where the browser ends up after following it to the file "followed" (fails
// with the number in the file "browser-fails" when that file exists), and showError appends its
// message and a line break to the file "errors" there instead of showing a box.
inline constexpr std::string_view kTestDesktopVariable = "GLIMRO_TEST_DESKTOP";

}  // namespace glimro::platform
