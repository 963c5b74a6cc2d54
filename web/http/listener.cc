#include "web/http/listener.h"

#include <mutex>

#include "platform/platform.h"

namespace glimro::web {

// The socket is made by the platform layer, not by the server's library, so that the server
// takes it over without moving it between I/O contexts.
struct listener::state {
  std::mutex mu;
  std::intptr_t handle = -1;  // mu; -1 once closed or taken
  bool taken = false;         // mu
  std::uint16_t port = 0;
  ~state() { platform::closeSocket(handle); }
};

result<listener> listener::open(std::uint16_t port) {
  auto socket = platform::listenLoopback(port);
  if (!socket) return std::unexpected(socket.error());
  auto s = std::make_shared<state>();
  s->handle = socket->Handle;
  s->port = socket->Port;
  listener l;
  l.State = std::move(s);
  return l;
}

std::string listener::address() const { return "127.0.0.1:" + std::to_string(port()); }

std::uint16_t listener::port() const { return State ? State->port : 0; }

void listener::close() {
  if (!State) return;
  std::lock_guard lock(State->mu);
  platform::closeSocket(State->handle);
  State->handle = -1;
}

result<std::intptr_t> listener::take() {
  if (!State) return fail("accept: no listener");
  std::lock_guard lock(State->mu);
  if (State->handle == -1) return fail("accept: use of closed network connection");
  return std::exchange(State->handle, -1);
}

}  // namespace glimro::web
