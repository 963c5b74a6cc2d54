// The API: the POST branch of the gate. A call is admitted on the request's header alone
// (admitCall), and then runs once with its body (apiCall); both answer with values.
#pragma once

#include <expected>
#include <string_view>

#include "web/api_method.h"
#include "web/application.h"
#include "web/http/http.h"

namespace glimro::web {

// Judges a POST from its header: the content type first (415 on every route), then the
// route, which must be "api/" followed by a method's exact name (404). route is the path
// after the prefix. The method, or the refusal to send.
std::expected<apiMethod, httpResponse> admitCall(const httpRequest& request,
                                                 std::string_view route);

// Runs an admitted method with the request's body (Body, BodyTooLarge) and context; its
// header is not looked at again. Query methods answer through reply::Work.
reply apiCall(const application& app, apiMethod method, const httpRequest& request);

}  // namespace glimro::web
