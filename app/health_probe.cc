#include "app/health_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/sockets.h"

namespace glimro::app {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// The only host the probe talks to.
constexpr std::string_view kLoopbackScheme = "http://127.0.0.1:";
// A response header larger than this is not an answer of this program.
constexpr std::uint32_t kMaxHeader = 16 * 1024;
// The read buffer holds a whole header, which the parser takes in one piece.
constexpr std::size_t kMaxBuffer = 2 * kMaxHeader;

// One exchange on one socket, driven by the io_context of probeGet.
struct exchange {
  tcp::socket Socket;
  http::request<http::empty_body> Request;
  std::size_t MaxBody;
  boost::beast::flat_buffer Buffer{kMaxBuffer};
  http::response_parser<http::string_body> Parser;
  std::optional<result<probeAnswer>> Outcome;

  exchange(asio::io_context& io, http::request<http::empty_body> request, std::size_t maxBody)
      : Socket(io), Request(std::move(request)), MaxBody(maxBody) {
    Parser.header_limit(kMaxHeader);
    // Only the first MaxBody bytes are kept; reading stops once they are in.
    Parser.body_limit(boost::none);
  }

  void finish(result<probeAnswer> r) {
    Outcome = std::move(r);
    boost::system::error_code ignored;
    Socket.close(ignored);
  }

  void start(const tcp::endpoint& peer) {
    boost::system::error_code opened;
    Socket.open(peer.protocol(), opened);
    if (opened) return finish(fail(opened.message()));
    // A stale session file names a port where nothing listens: refused at once there, on
    // every system, so that the probe does not spend its whole limit on it.
    platform::connectWithoutRetries(static_cast<std::intptr_t>(Socket.native_handle()));
    Socket.async_connect(peer, [this](const boost::system::error_code& ec) {
      if (ec) return finish(fail(ec.message()));
      http::async_write(Socket, Request, [this](const boost::system::error_code& wec, std::size_t) {
        if (wec) return finish(fail(wec.message()));
        read();
      });
    });
  }

  void read() {
    http::async_read_some(
        Socket, Buffer, Parser, [this](const boost::system::error_code& ec, std::size_t) {
          if (Parser.is_header_done()) {
            const std::string& body = Parser.get().body();
            // A body cut short still gives its first bytes; the caller
            // decides what they are worth.
            bool cutShort = ec == http::error::partial_message || ec == http::error::end_of_stream;
            if (Parser.is_done() || body.size() >= MaxBody || cutShort) {
              return finish(probeAnswer{static_cast<int>(Parser.get().result_int()),
                                        body.substr(0, MaxBody)});
            }
          }
          if (ec) return finish(fail(ec.message()));
          read();
        });
  }
};

}  // namespace

result<probeAnswer> probeGet(const std::string& url, std::chrono::milliseconds limit,
                             std::size_t maxBody) {
  if (!url.starts_with(kLoopbackScheme)) return fail("not a loopback URL");
  std::string_view rest = std::string_view(url).substr(kLoopbackScheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return fail("not a loopback URL");
  unsigned port = 0;
  auto portText = rest.substr(0, slash);
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) {
    return fail("invalid port");
  }
  http::request<http::empty_body> request(http::verb::get, rest.substr(slash), 11);
  request.set(http::field::host, "127.0.0.1:" + std::string(portText));
  request.set(http::field::accept, "application/json");
  request.set(http::field::connection, "close");

  try {
    asio::io_context io(1);
    exchange ex(io, std::move(request), maxBody);
    ex.start(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
    io.run_for(limit);
    if (!ex.Outcome) {
      // The time limit covers connecting, sending and reading alike.
      boost::system::error_code ignored;
      ex.Socket.close(ignored);
      return fail("health probe timed out");
    }
    return std::move(*ex.Outcome);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace glimro::app
