// The shipped programs have no test desktop: the browser and the error box are the real
// ones whatever the environment says.
#include "platform/test_desktop.h"

namespace glimro::platform {

std::optional<status> openOnTestDesktop(const std::string&) { return std::nullopt; }

bool showOnTestDesktop(const std::string&) { return false; }

}  // namespace glimro::platform
