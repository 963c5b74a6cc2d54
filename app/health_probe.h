// A tiny blocking HTTP/1.1 GET for the health probe of a second launch: plain TCP to the
// loopback address only, one overall time limit, redirects never followed. Failures come
// back as errors; safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/error.h"

namespace glimro::app {

struct probeAnswer {
  int Status = 0;
  // The first bytes of the body (de-chunked), at most the maxBody asked for.
  std::string Body;
};

// GETs url ("http://127.0.0.1:port/path?query") and reads the status and up to maxBody
// bytes of the body, all within limit. A URL for any other host is refused unsent.
result<probeAnswer> probeGet(const std::string& url, std::chrono::milliseconds limit,
                             std::size_t maxBody);

}  // namespace glimro::app
