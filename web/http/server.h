// The local HTTP/1.1 server: connections with their time limits, request contexts, replies
// that run on threads of their own, open event streams, graceful shutdown and forced close.
// Failures are values; every method may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "web/http/http.h"
#include "web/http/listener.h"

namespace glimro::web {

// Time limits and sizes of the server. The defaults are the program's own; tests shorten them.
struct serverSettings {
  // Reading a request's header, from the moment the server starts reading it (slow clients).
  std::chrono::milliseconds ReadHeaderTimeout{5000};
  // Reading the body and writing the answer, counted from the end of the header; longer than
  // the sheet download's own limit. Open event streams have none.
  std::chrono::milliseconds WriteTimeout{45000};
  // A kept-alive connection waiting for its next request.
  std::chrono::milliseconds IdleTimeout{60000};
  // The request line and the header fields together; more is answered 431 and closed.
  std::size_t MaxHeaderBytes = 16 * 1024;
  // Threads that run every connection's I/O and the fast replies. Measured against one on a
  // two-core machine under load: the same throughput, and a slow handler stalls only half.
  int IOThreads = 2;
  // Threads that run the work of replies (API calls), and how many replies may wait for
  // one; a reply that finds the queue full is answered 503 at once. Zero: sized to the
  // machine (workersForMachine(), and four waiting per worker).
  int Workers = 0;
  std::size_t QueueLimit = 0;
};

// The text of the error (of kind errorKind::serverClosed) by which serve reports that the
// server was shut down or closed: a normal end. Callers test the kind, not the text.
inline constexpr std::string_view kServerClosed = "http: Server closed";

class httpServer {
 public:
  // handler's Admit and Handle run on an I/O thread for each request, a reply's Work on a
  // worker. Whatever one of them throws is answered 500 with the JSON error kInternalError,
  // and the server goes on. Every request's context derives from base. The requests of one
  // connection share one context, which ends when the peer goes away, the connection closes
  // or base ends.
  httpServer(httpHandler handler, context base, serverSettings settings = {});
  // Closes the server. The owner keeps it until serve has returned.
  ~httpServer();
  httpServer(const httpServer&) = delete;
  httpServer& operator=(const httpServer&) = delete;

  // Serves the listener's connections until the server is shut down or closed, then gives
  // an error of kind errorKind::serverClosed; any other error is a failure of the listener.
  status serve(listener& on);
  // Stops accepting, closes idle connections and waits until every request in progress has
  // ended; fails when deadline comes first (the rest stay open until close). The workers
  // are waited for by close, which the destructor calls.
  status shutdown(std::chrono::steady_clock::time_point deadline);
  // Closes the listener and every connection at once (operations under way on them are
  // called off), ends their requests' contexts and open streams, drops the replies still
  // queued and waits for every worker. The I/O threads get a bounded time to end; then
  // they are stopped, so that serve returns whatever a peer does. Not to be called from a
  // handler or a reply's work.
  void close();

  // Connections open now (for tests and benchmarks).
  std::size_t connections() const;
  // Replies whose work waits for a worker now (for tests and benchmarks).
  std::size_t queuedWork() const;

  struct core;

 private:
  std::shared_ptr<core> Core;
};

}  // namespace glimro::web
