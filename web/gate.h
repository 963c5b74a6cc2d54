// The request gate: the headers that every answer carries, the tests that admit only requests
// addressed to this instance (host, origin, path prefix), and the fixed routes (licence,
// health). application::admit and handle (application.cc) put them together, and
// gateHandler serves them. Pure values; any thread.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "web/application.h"
#include "web/http/http.h"

namespace glimro::web {

// The fixed text by which the program recognises itself: the health answer carries it.
inline constexpr std::string_view kAppIdentity = "glimro-character-dice-standalone-v1";

// The security headers that every answer carries, errors included; what a route sets
// replaces them.
headerList securityHeaders();

// The gate as the server serves it: app's admit and handle, and the security headers on
// every answer. It holds app, and keep (what app refers to, such as its tracker), for as long
// as the server keeps it.
httpHandler gateHandler(std::shared_ptr<const application> app,
                        std::shared_ptr<const void> keep = nullptr);

// Judges a request addressed to this instance, from its header alone and in this order: the
// host (403), the origin (403), the path prefix (404). The route, the rest of the path after
// the prefix (a view of request.Path), or the refusal to send.
std::expected<std::string_view, httpResponse> admitRequest(const application& app,
                                                           const httpRequest& request);

// The licence notice, as plain text.
reply licenseReply();

// The health answer; activate=1 opens a launch window in the tracker, or answers 503 when it
// is stopping.
reply healthReply(const application& app, const httpRequest& request);

}  // namespace glimro::web
