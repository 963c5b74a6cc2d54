// The listening socket of the local server, on the loopback address only, and what a
// client's loopback socket needs before it connects.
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

// Makes the connect of a TCP socket that is open but not yet connected, to the loopback
// address, fail at once when nothing listens there. Windows sends its SYN again after a
// refusal and reports it only after about two seconds; elsewhere a refusal is immediate
// already and this does nothing. Without retries a lost SYN is not sent again, which the
// loopback never loses. Best effort: a system without the setting keeps its slow refusal.
void connectWithoutRetries(std::intptr_t socket);

}  // namespace glimro::platform
