// A blocking loopback client over plain sockets (Asio's, so on every system), for tests
// that talk to the real server: raw bytes out, and answers, awaited texts or the server's
// close back, each wait bounded.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace glimro::testing {

class loopbackClient {
 public:
  using milliseconds = std::chrono::milliseconds;
  // The default bound of every wait; none is expected to come near it.
  static constexpr milliseconds kPatience{20'000};

  explicit loopbackClient(std::uint16_t port) {
    boost::system::error_code ec;
    Socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    Connected = !ec;
  }
  ~loopbackClient() { close(); }
  loopbackClient(const loopbackClient&) = delete;
  loopbackClient& operator=(const loopbackClient&) = delete;

  void close() {
    boost::system::error_code ignored;
    Socket.close(ignored);
  }

  // Leaves with a reset instead of an orderly close, as a client that gives up does.
  void reset() {
    boost::system::error_code ignored;
    Socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    Socket.close(ignored);
  }

  // Sends all of bytes, or stops at the first failure (which a later wait then shows).
  void send(std::string_view bytes) {
    boost::system::error_code ignored;
    boost::asio::write(Socket, boost::asio::buffer(bytes.data(), bytes.size()), ignored);
  }

  // Reads more bytes into Buffered; false on end of input, error or time-out.
  bool fill(milliseconds limit) {
    char chunk[8192];
    std::optional<boost::system::error_code> done;
    std::size_t n = 0;
    Socket.async_read_some(boost::asio::buffer(chunk),
                           [&](boost::system::error_code ec, std::size_t got) {
                             done = ec;
                             n = got;
                           });
    Io.restart();
    Io.run_for(limit);
    if (!done) {
      // Time is up: take the read back (it may still have brought bytes).
      boost::system::error_code ignored;
      Socket.cancel(ignored);
      Io.restart();
      Io.run();
      if (!done || n == 0) return false;
    } else if (*done || n == 0) {
      Ended = true;
      return false;
    }
    Buffered.append(chunk, n);
    return true;
  }

  // The next complete response framed by Content-Length (head and body; the head alone for
  // an answer to HEAD), taken out of Buffered; nullopt when none came in time.
  std::optional<std::string> response(milliseconds limit = kPatience, bool headOnly = false) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = Buffered.find("\r\n\r\n"); end != std::string::npos) {
        std::size_t length = 0;
        if (auto at = Buffered.find("Content-Length: ");
            !headOnly && at != std::string::npos && at < end)
          length = std::stoul(Buffered.substr(at + 16));
        if (Buffered.size() >= end + 4 + length) {
          std::string out = Buffered.substr(0, end + 4 + length);
          Buffered.erase(0, out.size());
          return out;
        }
      }
      if (!fillBefore(until)) return std::nullopt;
    }
  }

  // The status and body of the next response.
  std::optional<std::pair<int, std::string>> answer(milliseconds limit = kPatience) {
    std::optional<std::string> r = response(limit);
    if (!r) return std::nullopt;
    return std::pair{std::stoi(r->substr(r->find(' ') + 1, 3)), r->substr(r->find("\r\n\r\n") + 4)};
  }

  // Waits until Buffered holds text.
  bool await(std::string_view text, milliseconds limit = kPatience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (Buffered.find(text) == std::string::npos)
      if (!fillBefore(until)) return false;
    return true;
  }

  // True once the server has closed the connection (end of input or reset).
  bool closedByServer(milliseconds limit = kPatience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!Ended) {
      if (std::chrono::steady_clock::now() >= until) return false;
      fillBefore(until);
    }
    return true;
  }

  bool Connected = false;
  bool Ended = false;
  std::string Buffered;

 private:
  // fill() with what is left of the time until `until`; false once it has passed.
  bool fillBefore(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    return left > milliseconds::zero() && fill(left);
  }

  boost::asio::io_context Io;
  boost::asio::ip::tcp::socket Socket{Io};
};

}  // namespace glimro::testing
