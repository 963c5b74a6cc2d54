// What each system's openBrowser and showError share: the browser failure, and the desktop
// that tests put in place of the real one (see kTestDesktopVariable), which each of them
// consults first. Test builds compile in test_desktop.cc; the shipped programs compile
// test_desktop_absent.cc, where the test desktop never takes over. Internal to the
// platform layer.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace glimro::platform {

// When tests have put their desktop in place, records target (a URL or a launch file) as
// opened there, and where a browser would end up, and gives openBrowser's result (a failure
// when the desktop says so); otherwise nothing.
std::optional<status> openOnTestDesktop(const std::string& target);

// When tests have put their desktop in place, records message as shown in its error box
// and returns true; otherwise returns false.
bool showOnTestDesktop(const std::string& message);

// openBrowser's failure, with the code of the system or of the opener.
status browserFailed(long long code);

}  // namespace glimro::platform
