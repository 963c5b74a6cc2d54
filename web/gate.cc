// The request gate: the security headers, the tests that admit only requests addressed to
// this instance (host, origin, path prefix); the licence and the health answer.
#include "web/gate.h"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "web/json/json_write.h"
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

// Whether "http://" + host is the origin, without building the text.
bool addressedHere(const application& app, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  return app.Origin.size() == kScheme.size() + host.size() && app.Origin.starts_with(kScheme) &&
         app.Origin.ends_with(host);
}

// Whether path begins with the secret prefix, in a time that tells nothing of how much of
// the prefix a guess got right.
bool underPrefix(const application& app, std::string_view path) {
  if (path.size() < app.Prefix.size()) return false;
  unsigned char differs = 0;
  for (std::size_t i = 0; i < app.Prefix.size(); ++i) {
    differs |= static_cast<unsigned char>(path[i] ^ app.Prefix[i]);
  }
  return differs == 0;
}

}  // namespace

headerList securityHeaders() {
  headerList headers;
  for (auto [name, value] : kSecurityHeaders) headers.emplace_back(name, value);
  return headers;
}

httpHandler gateHandler(std::shared_ptr<const application> app, std::shared_ptr<const void> keep) {
  httpHandler gate;
  gate.Admit = [app, keep](const httpRequest& request) { return app->admit(request); };
  gate.Handle = [app, keep](httpRequest& request) { return app->handle(request); };
  gate.Headers = securityHeaders();
  return gate;
}

std::expected<std::string_view, httpResponse> admitRequest(const application& app,
                                                           const httpRequest& request) {
  if (auto host = request.header("Host"); !host || !addressedHere(app, *host)) {
    return std::unexpected(refusal(403, kForbidden));
  }
  if (auto origin = request.header("Origin"); origin && !origin->empty() && *origin != app.Origin) {
    return std::unexpected(refusal(403, kForbidden));
  }
  if (!underPrefix(app, request.Path)) return std::unexpected(refusal(404, kNotFound));
  return std::string_view(request.Path).substr(app.Prefix.size());
}

reply licenseReply() {
  reply r;
  r.Response.set("Content-Type", "text/plain; charset=utf-8");
  r.Response.Body = std::string(licenseText());
  return r;
}

reply healthReply(const application& app, const httpRequest& request) {
  reply r;
  if (request.queryValue("activate") == "1" && app.Pages != nullptr &&
      !app.Pages->reserveLaunch(std::chrono::steady_clock::now())) {
    writeError(r.Response, 503, kStopping);
    return r;
  }
  jsonWriter identity;
  identity.beginObject().key("app").string(kAppIdentity).endObject();
  writeJSON(r.Response, 200, identity.take());
  return r;
}

}  // namespace glimro::web
