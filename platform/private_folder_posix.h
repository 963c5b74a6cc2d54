// The user's private runtime folder on POSIX: where the single-instance guard's lock and the
// browser's launch files live. Only a folder that this user owns and nobody else may enter
// is used; one in a shared place that someone else made first is passed over. Internal to
// the platform layer.
#pragma once

#include <string>

#include "platform/error.h"

namespace glimro::platform {

// Where to look, in this order.
struct privatePlaces {
  std::string Runtime;     // $XDG_RUNTIME_DIR, may be empty; may be a link the user set up
  std::string SharedTemp;  // the folder of this user's own in the shared /tmp
  std::string Cache;       // the fallback below the user's cache folder, may be empty
};

// The places of this process: $XDG_RUNTIME_DIR, /tmp/glimro-dice-<uid>, and the folder
// glimro-dice-run in the cache folder.
privatePlaces defaultPrivatePlaces();

// An open private folder: its descriptor, owned by the caller, and its path.
struct privateFolder {
  int Fd = -1;
  std::string Path;
};

// Opens the first of places that is a private folder (a directory of this user's with mode
// 0700), making the shared and the cache one (mode 0700) when missing. Fails with the
// error of the last place tried.
result<privateFolder> openPrivateFolder(const privatePlaces& places);

}  // namespace glimro::platform
