// The record of one running instance: built completely before the server starts and only
// read afterwards, so every request thread reads it without a lock. Its methods are defined in
// application.cc; the parts they use have headers of their own: the gate (gate.h), the API
// (api.h), the event stream (events.h), the bridge (bridge.h).
#pragma once

#include <functional>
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
  std::string origin;  // "http://127.0.0.1:port"
  std::string prefix;  // "/" + 64 lowercase hex + "/"
  // Downloads and reads the main sheet.
  std::function<result<sheet::snapshot>(const context&)> load;
  // Downloads and reads the named sheet; used instead of load when set.
  std::function<result<sheet::snapshot>(const context&, std::string_view)> loadSheet;
  // The stop action: may be called any number of times, takes effect once.
  std::function<void()> quit;
  // The page lifetime tracker; may be absent.
  pageTracker* pages = nullptr;
  // Where the page's settings and results are kept across launches; may be absent.
  stateKeeper* state = nullptr;

  // The request gate: the one handler of every request. The server answers 500 for whatever
  // it, its continuation or its work throws.
  reply handler(httpRequest& request) const;
  // The desktop bridge script for this instance's prefix.
  std::string bridge() const;
  // The page connection event stream.
  reply pageEvents(const httpRequest& request) const;
};

}  // namespace glimro::web
