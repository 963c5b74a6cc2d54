// The desktop bridge: the page as served, with the bridge script inserted
// (application::bridge gives the script alone).
#pragma once

#include "web/application.h"
#include "web/http.h"

namespace glimro::web {

// The page with the bridge inserted after its first "<head>".
reply pageReply(const application& app);

}  // namespace glimro::web
