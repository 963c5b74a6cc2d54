// The browser's launch file on POSIX. Any local user can read the command line of another's
// process, so the instance URL, whose path is the secret, never stands on one: the browser
// is opened on a small page in the user's private runtime folder, readable by the user
// alone (0600), which sends it on to the URL. Internal to the platform layer.
#pragma once

#include <string>

#include "platform/error.h"

namespace glimro::platform {

// Writes a new launch file leading to url and gives its path.
result<std::string> writeLaunchFile(const std::string& url);

// The launch file's page: a refresh to url at once, and a link for a browser that does not
// follow it. url is written HTML-escaped.
std::string launchPage(const std::string& url);

// Removes the launch files that lead to url, and any left for more than an hour (by a run
// that ended before its page came).
void removeLaunchFiles(const std::string& url);

}  // namespace glimro::platform
