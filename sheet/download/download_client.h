// One HTTPS GET behind a small interface of our own, so that each system can put its own
// client in place (libcurl on Linux, download_curl.cc; WinHTTP on Windows,
// download_winhttp.cc). Never throws: every way the exchange
// ends is a value of downloadOutcome. Thread-safe. A client keeps open connections (with
// their TLS sessions and name lookups) for later calls to the same hosts, one call on a
// connection at a time, and lets them go after an idle while; it keeps nothing of a response.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/context.h"

namespace glimro::sheet {

// What one GET asks of the client. Every other transport setting is the client's default
// (the user's proxy settings included); TLS peers are always verified.
struct downloadRequest {
  std::string URL;  // https only, for the first request and for every redirect
  std::string UserAgent;
  // Bounds the whole exchange: connecting, TLS, redirects, headers and the body.
  std::chrono::milliseconds TimeLimit{0};
  long MaxRedirects = 0;  // redirects followed in a row; one more is a failed exchange
  // Bytes of the decoded body kept; the transfer stops once this many have arrived.
  std::size_t MaxBodyBytes = 0;
  // Empty (the program): the system's trust store decides, and nothing is relaxed.
  // Otherwise (tests only) a root certificate in PEM text: a peer whose chain ends at this
  // root is accepted, and no other.
  std::string ExtraTrustedRootPEM;
  // When set, called on the calling thread each time more of a 200 body has been kept, with
  // the body so far (decoded): each view begins with the last one's bytes, and the last ends
  // as Body does. The view is not to be kept; the callback must not throw.
  std::function<void(std::string_view)> OnBody;
};

struct downloadOutcome {
  enum class kind {
    noResponse,  // no final response arrived: network, TLS, time limit, cancellation, redirects
    response,    // a final response arrived; for status 200, Body is complete (or cut at the cap)
    bodyFailed,  // status 200 arrived, but its body broke off before its end
  };
  kind Kind = kind::noResponse;
  int Status = 0;    // the final status when one arrived, else 0
  std::string Body;  // read only for status 200; at most MaxBodyBytes, compression undone
};

// Sends one GET and waits for its end. Returns promptly once ctx ends: with noResponse
// before the final headers, with bodyFailed during a 200 body. A non-200 status comes back
// as a response without its body being read.
downloadOutcome httpsGet(const context& ctx, const downloadRequest& request);

}  // namespace glimro::sheet
