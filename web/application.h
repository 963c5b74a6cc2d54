// The record of one running instance: built completely before the server starts and only
// read afterwards, so every request thread reads it without a lock. Its methods are defined in
// application.cc; the parts they use have headers of their own: the gate (gate.h), the API
// (api.h), the event stream (events.h), the bridge (bridge.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "sheet/snapshot.h"
#include "web/http/http.h"
#include "web/page_tracker.h"
#include "web/state.h"

namespace glimro::web {

struct application {
  std::string Origin;  // "http://127.0.0.1:port"
  std::string Prefix;  // "/" + 64 lowercase hex + "/"
  // Downloads and reads the main sheet.
  std::function<result<sheet::snapshot>(const context&)> Load;
  // Downloads and reads the named sheet; used instead of Load when set.
  std::function<result<sheet::snapshot>(const context&, std::string_view)> LoadSheet;
  // The stop action: may be called any number of times, takes effect once.
  std::function<void()> Quit;
  // The page lifetime tracker; may be absent.
  pageTracker* Pages = nullptr;
  // Where the page's settings and results are kept across launches; may be absent.
  stateKeeper* State = nullptr;

  // The request gate, on a request's head: host (403), origin (403), path prefix (404), then
  // the method and the route (405); a POST is an API call, judged on its content type (415)
  // and its method's name (404). The refusal, or nothing when the request goes on.
  std::optional<httpResponse> admit(const httpRequest& request) const;
  // Answers an admitted request, its body read: the page, the licence, the health answer,
  // the event stream or an API call.
  reply handle(httpRequest& request) const;
  // The desktop bridge script for this instance's prefix.
  std::string bridge() const;
  // The page connection event stream.
  reply pageEvents(const httpRequest& request) const;
};

}  // namespace glimro::web
