// The request gate: stamps the security headers and admits only requests addressed to this
// instance (host, origin, path prefix); the licence and the health answer.
#include "web/gate.h"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "web/license.h"

namespace glimro::web {
namespace {

// The headers every answer carries, errors included.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSecurityHeaders{{
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src https:; "
     "connect-src 'self'; base-uri 'self'; frame-ancestors 'none'; form-action 'self'"},
}};

constexpr std::string_view kForbidden = "Forbidden";

// Puts the security headers first; what the route set afterwards replaces them.
void stamp(httpResponse& response) {
  httpResponse stamped;
  stamped.Headers.reserve(kSecurityHeaders.size() + response.Headers.size());
  for (auto [name, value] : kSecurityHeaders) stamped.set(name, std::string(value));
  for (auto& [name, value] : response.Headers) stamped.set(name, std::move(value));
  response.Headers = std::move(stamped.Headers);
}

httpResponse refusal(int status, std::string_view message) {
  httpResponse r;
  plainError(r, status, message);
  return r;
}

// Whether "http://" + host is the origin, without building the text.
bool addressedHere(const application& app, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  return app.origin.size() == kScheme.size() + host.size() && app.origin.starts_with(kScheme) &&
         app.origin.ends_with(host);
}

// Whether path begins with the secret prefix, in a time that tells nothing of how much of
// the prefix a guess got right.
bool underPrefix(const application& app, std::string_view path) {
  if (path.size() < app.prefix.size()) return false;
  unsigned char differs = 0;
  for (std::size_t i = 0; i < app.prefix.size(); ++i) {
    differs |= static_cast<unsigned char>(path[i] ^ app.prefix[i]);
  }
  return differs == 0;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> securityHeaders() {
  std::vector<std::pair<std::string, std::string>> headers;
  for (auto [name, value] : kSecurityHeaders) headers.emplace_back(name, value);
  return headers;
}

void stamp(reply& r) {
  stamp(r.Response);
  if (r.WithBody) {
    r.WithBody = [next = std::move(r.WithBody)](httpRequest& request) {
      reply after = next(request);
      stamp(after);
      return after;
    };
  }
  if (r.Work) {
    r.Work = [work = std::move(r.Work)] {
      httpResponse response = work();
      stamp(response);
      return response;
    };
  }
}

std::expected<std::string_view, httpResponse> admitRequest(const application& app,
                                                           const httpRequest& request) {
  if (auto host = request.header("Host"); !host || !addressedHere(app, *host)) {
    return std::unexpected(refusal(403, kForbidden));
  }
  if (auto origin = request.header("Origin"); origin && !origin->empty() && *origin != app.origin) {
    return std::unexpected(refusal(403, kForbidden));
  }
  if (!underPrefix(app, request.Path)) return std::unexpected(refusal(404, kNotFound));
  return std::string_view(request.Path).substr(app.prefix.size());
}

reply licenseReply() {
  reply r;
  r.Response.set("Content-Type", "text/plain; charset=utf-8");
  r.Response.Body = std::string(licenseText());
  return r;
}

reply healthReply(const application& app, const httpRequest& request) {
  reply r;
  if (request.queryValue("activate") == "1" && app.pages != nullptr &&
      !app.pages->reserveLaunch(std::chrono::steady_clock::now())) {
    writeError(r.Response, 503, kStopping);
    return r;
  }
  writeJSON(r.Response, 200, std::string(R"({"app":")") + std::string(kAppIdentity) + R"("})");
  return r;
}

}  // namespace glimro::web
