// The methods of the instance's record. admit and handle follow every request from its
// admission to the part that answers it; bridge and pageEvents are the page's two ties to the
// program.
#include "web/application.h"

#include <expected>
#include <string>
#include <utility>

#include "page/page_text.h"
#include "web/api.h"
#include "web/bridge.h"
#include "web/events.h"
#include "web/gate.h"
#include "web/json/json_write.h"

namespace glimro::web {
namespace {

// Where an admitted request goes.
enum class routeKind { license, health, events, page, api };
struct route {
  routeKind Kind;
  apiMethod Method = apiMethod::quit;  // for an API call
};

// The route of a request, or its refusal; judged on the head alone, so that only a request
// that goes on has its body read.
std::expected<route, httpResponse> routeOf(const application& app, const httpRequest& request) {
  auto rest = admitRequest(app, request);  // host, origin, prefix
  if (!rest) return std::unexpected(std::move(rest.error()));
  if (request.Method == "GET") {
    if (*rest == "license") return route{routeKind::license};
    if (*rest == "health") return route{routeKind::health};
    if (*rest == "events") return route{routeKind::events};
    if (rest->empty()) return route{routeKind::page};
  } else if (request.Method == "POST") {
    auto method = admitCall(request, *rest);  // content type, API route and method
    if (!method) return std::unexpected(std::move(method.error()));
    return route{routeKind::api, *method};
  }
  return std::unexpected(refusal(405, "Method not allowed"));
}

}  // namespace

std::optional<httpResponse> application::admit(const httpRequest& request) const {
  auto to = routeOf(*this, request);
  if (!to) return std::move(to.error());
  return std::nullopt;
}

reply application::handle(httpRequest& request) const {
  auto to = routeOf(*this, request);
  if (!to) {
    reply refused;
    refused.Response = std::move(to.error());
    return refused;
  }
  switch (to->Kind) {
    case routeKind::license:
      return licenseReply();
    case routeKind::health:
      return healthReply(*this, request);
    case routeKind::events:
      return pageEvents(request);
    case routeKind::page:
      return pageReply(*this);
    case routeKind::api:
      return apiCall(*this, to->Method, request);
  }
  return {};
}

std::string application::bridge() const {
  const std::string_view script = page::bridgeScript();
  const std::string literal = quoted(Prefix);
  std::string out;
  out.reserve(script.size() + 3 * literal.size());
  std::size_t from = 0;
  for (auto at = script.find(kPrefixLiteral); at != std::string_view::npos;
       at = script.find(kPrefixLiteral, from)) {
    out.append(script.substr(from, at - from)).append(literal);
    from = at + kPrefixLiteral.size();
  }
  out.append(script.substr(from));
  return out;
}

reply application::pageEvents(const httpRequest& request) const {
  reply r;
  std::string client = request.queryValue("client").value_or("");
  if (Pages == nullptr || !validClient(client)) {
    writeError(r.Response, 400, kBadClient);
    return r;
  }

  auto [gen, ok] = Pages->attach(client);
  if (!ok) {
    // The tracker has decided to stop: no stream, no body.
    r.Response.Status = 204;
    return r;
  }

  r.Response.Status = 200;
  r.Response.set("Content-Type", "text/event-stream; charset=utf-8");
  r.Response.set("X-Accel-Buffering", "no");
  // The server runs OnEnd exactly once however the stream ends: the peer gone, a failed
  // write, or the program stopping.
  r.Stream = eventStream{
      .First = std::string(kGreeting),
      .Tick = std::string(kKeepAlive),
      .Period = kKeepAlivePeriod,
      .OnEnd = [tracker = Pages, client,
                gen = gen] { tracker->detach(client, gen, pageTracker::clock::now()); },
  };
  return r;
}

}  // namespace glimro::web
