// The listening socket of the local server, on the loopback address only.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace glimro::platform {

// Keeps a socket (its native handle) from the programs that this process starts, such as
// the browser: they must not inherit the server's connections.
void keepFromChildren(std::intptr_t socket);

// A TCP socket listening on 127.0.0.1:port (port 0: the system picks one), kept from child
// processes, with the port it got. The caller owns Handle: it hands it to the server or
// closes it with closeSocket. Fails with "listen tcp4 127.0.0.1:PORT: " and the system's text.
struct listeningSocket {
  std::intptr_t Handle = -1;
  std::uint16_t Port = 0;
};
result<listeningSocket> listenLoopback(std::uint16_t port);

// Closes a socket that listenLoopback made. Idempotent for -1.
void closeSocket(std::intptr_t socket);

}  // namespace glimro::platform
