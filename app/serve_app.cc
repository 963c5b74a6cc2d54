// Placeholder until the lifecycle lands.
#include "app/serve_app.h"

#include "platform/platform.h"

namespace glimro::app {
status serveApp(const serveOptions&) { return {}; }
status openBrowser(const std::string& url) { return platform::openBrowser(url); }
}  // namespace glimro::app
