// The methods of the instance's record. handler follows every request from its admission to
// the part that answers it; bridge and pageEvents are the page's two ties to the program.
#include "web/application.h"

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

reply answer(httpResponse response) {
  reply r;
  r.Response = std::move(response);
  return r;
}

// Judged on the header alone; only an admitted API call has its body read.
reply route(const application& app, httpRequest& request) {
  auto rest = admitRequest(app, request);  // host, origin, prefix
  if (!rest) return answer(std::move(rest.error()));
  if (request.Method == "GET") {
    if (*rest == "license") return licenseReply();
    if (*rest == "health") return healthReply(app, request);
    if (*rest == "events") return app.pageEvents(request);
    if (rest->empty()) return pageReply(app);
  } else if (request.Method == "POST") {
    auto method = admitCall(request, *rest);  // content type, API route and method
    if (!method) return answer(std::move(method.error()));
    reply r;
    r.WithBody = [&app, m = *method](httpRequest& withBody) { return apiCall(app, m, withBody); };
    return r;
  }
  httpResponse notAllowed;
  plainError(notAllowed, 405, "Method not allowed");
  return answer(std::move(notAllowed));
}

}  // namespace

reply application::handler(httpRequest& request) const {
  reply r = route(*this, request);
  stamp(r);
  return r;
}

std::string application::bridge() const {
  const std::string_view script = page::bridgeScript();
  const std::string literal = quoted(prefix);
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
  if (pages == nullptr || !validClient(client)) {
    writeError(r.Response, 400, kBadClient);
    return r;
  }

  auto [gen, ok] = pages->attach(client);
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
      .OnEnd = [tracker = pages, client,
                gen = gen] { tracker->detach(client, gen, pageTracker::clock::now()); },
  };
  return r;
}

}  // namespace glimro::web
