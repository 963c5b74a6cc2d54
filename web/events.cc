// The page connection event stream: one long-lived GET per open page. While it is open the
// page counts as attached in the tracker; however it ends, the page is detached.
#include "web/events.h"

#include <chrono>

namespace glimro::web {

namespace {

// Sent once when the stream opens: the browser's reconnection delay, then one message.
constexpr std::string_view kGreeting = "retry: 500\ndata: connected\n\n";
// A comment the browser discards; it shows a page gone away through the failed write.
constexpr std::string_view kKeepAlive = ": keepalive\n\n";
// How often the keep-alive is sent.
constexpr std::chrono::milliseconds kKeepAlivePeriod{10000};
}  // namespace

bool validClient(std::string_view id) {
  if (id.size() != kClientIdLength) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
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
