// The desktop that tests put in place of the real one (see kTestDesktopVariable), the same
// on every system; each system's openBrowser and showError turn to it first. Internal to
// the platform layer.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace glimro::platform {

// The folder of the test desktop, when tests have put one in place.
std::optional<std::string> testDesktop();

// Records url as opened on the test desktop in folder; fails as a browser that did not
// start when the desktop says so.
status openOnTestDesktop(const std::string& folder, const std::string& url);

// Records message as shown in the error box of the test desktop in folder.
void showOnTestDesktop(const std::string& folder, const std::string& message);

// openBrowser's failure, with the code of the system or of the opener.
status browserFailed(long long code);

}  // namespace glimro::platform
