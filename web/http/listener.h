// The TCP listening socket of the local server, on the IPv4 loopback address only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"

namespace glimro::web {

// A TCP listening socket on 127.0.0.1. Copies share one socket; the server that serves it
// takes it over and closes it when it stops.
class listener {
 public:
  // Listens on 127.0.0.1 at port (0: a port that the system chooses).
  static result<listener> open(std::uint16_t port = 0);
  // "127.0.0.1:port".
  std::string address() const;
  std::uint16_t port() const;
  // Closes the socket unless a server has taken it over. Idempotent.
  void close();

  struct state;

 private:
  friend class httpServer;
  // Hands the native socket to a server; fails when it has been closed or taken already.
  result<std::intptr_t> take();

  std::shared_ptr<state> State;
};

}  // namespace glimro::web
