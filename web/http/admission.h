// Whether the server serves a request at all, judged on its head before any handler sees
// it: a target it can read, one host, origin and content type at most, and a body framed by
// its length or by plain chunking. Included by the server's own files only.
#pragma once

#include <boost/beast/http/message.hpp>
#include <optional>
#include <string>

#include "web/http/http.h"

namespace glimro::web {

namespace http = boost::beast::http;

// The refusal of head (a refusal(code) answer), or nothing when it may be served; path and
// query receive the target's decoded path and raw query.
std::optional<httpResponse> admitHead(const http::request_header<>& head, std::string& path,
                                      std::string& query);

}  // namespace glimro::web
