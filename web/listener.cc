/*
 * Opens a listening TCP socket on the IPv4 loopback address and later gives up its native handle.
 * open() builds the state, and take() then passes the handle on once; after take() or close() the
 * acceptor is no longer open, so a further take() fails.
 */
#include "web/listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <mutex>

#include "platform/platform.h"

namespace glimro::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct listener::state {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::mutex mu;  // guards acceptor
  std::uint16_t port = 0;
};

result<listener> listener::open(std::uint16_t port) {
  auto s = std::make_shared<state>();
  boost::system::error_code ec;
  tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  s->acceptor.open(at.protocol(), ec);
  if (!ec) platform::keepFromChildren(static_cast<std::intptr_t>(s->acceptor.native_handle()));
  if (!ec) s->acceptor.bind(at, ec);
  if (!ec) s->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Port 0 lets the system choose, so the real port is read back from the socket.
  if (!ec) s->port = s->acceptor.local_endpoint(ec).port();
  if (ec) return fail("listen tcp4 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  listener l;
  l.State = std::move(s);
  return l;
}

std::string listener::address() const { return "127.0.0.1:" + std::to_string(port()); }

// Needs no lock: the port is set before open() returns and stays readable after close().
std::uint16_t listener::port() const { return State ? State->port : 0; }

void listener::close() {
  if (!State) return;
  std::lock_guard lock(State->mu);
  boost::system::error_code ignored;
  // After take() this does nothing, so the handle passed on stays open.
  if (State->acceptor.is_open()) State->acceptor.close(ignored);
}

result<std::intptr_t> listener::take() {
  if (!State) return fail("accept: no listener");
  std::lock_guard lock(State->mu);
  if (!State->acceptor.is_open()) return fail("accept: use of closed network connection");
  boost::system::error_code ec;
  auto handle = State->acceptor.release(ec);
  if (ec) return fail(ec.message());
  return static_cast<std::intptr_t>(handle);
}

}  // namespace glimro::web
