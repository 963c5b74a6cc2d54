// The API: the POST branch of the gate, one call per request.
#pragma once

#include "web/application.h"
#include "web/http.h"

namespace glimro::web {

// Every API call: reads the method and its argument, answers with JSON.
reply apiCall(const application& app, httpRequest& request);

}  // namespace glimro::web
