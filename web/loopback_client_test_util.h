// A blocking loopback client over plain sockets, for tests that talk to the real server:
// raw bytes out, and answers, awaited texts or the server's close back, each wait bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

  explicit loopbackClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~loopbackClient() { close(); }
  loopbackClient(const loopbackClient&) = delete;
  loopbackClient& operator=(const loopbackClient&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends all of bytes, or stops at the first failure (which a later wait then shows).
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads more bytes into Buffered; false on end of input, error or time-out.
  bool fill(milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char chunk[8192];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      Ended = true;
      return false;
    }
    Buffered.append(chunk, static_cast<std::size_t>(n));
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
    auto left =
        std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    return left > milliseconds::zero() && fill(left);
  }

  int fd_ = -1;
};

}  // namespace glimro::testing
