// Test helper: a loopback HTTP server that answers every connection with fixed bytes, so
// that clients of the health answer can be tried against good, slow and broken peers.
// Owns one thread; start and stop it from one thread.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glimro::testing {

struct cannedOptions {
  // Waited after the request header before anything is written.
  std::chrono::milliseconds Delay{0};
  // Keeps the connection open after the answer instead of closing it.
  bool Hold = false;
};

class cannedServer {
 public:
  explicit cannedServer(std::string answer, cannedOptions opts = {})
      : Answer(std::move(answer)), Opts(opts), Acceptor(Io) {
    using boost::asio::ip::tcp;
    tcp::endpoint local(boost::asio::ip::address_v4::loopback(), 0);
    Acceptor.open(local.protocol());
    Acceptor.bind(local);
    Acceptor.listen();
    accept();
    Thread = std::thread([this] { Io.run(); });
  }

  ~cannedServer() {
    Io.stop();
    Thread.join();
  }

  unsigned short port() const { return Acceptor.local_endpoint().port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  int connections() const { return Connections; }
  std::string lastRequest() {
    std::lock_guard lock(Mu);
    return LastRequest;
  }

 private:
  struct conn {
    explicit conn(boost::asio::io_context& io) : Socket(io), Timer(io) {}
    boost::asio::ip::tcp::socket Socket;
    boost::asio::steady_timer Timer;
    std::string In;
  };

  void accept() {
    auto c = std::make_shared<conn>(Io);
    Acceptor.async_accept(c->Socket, [this, c](const boost::system::error_code& ec) {
      if (ec) return;
      ++Connections;
      Held.push_back(c);
      boost::asio::async_read_until(
          c->Socket, boost::asio::dynamic_buffer(c->In), "\r\n\r\n",
          [this, c](const boost::system::error_code& rec, std::size_t) {
            if (rec) return;
            {
              std::lock_guard lock(Mu);
              LastRequest = c->In;
            }
            c->Timer.expires_after(Opts.Delay);
            c->Timer.async_wait([this, c](const boost::system::error_code&) {
              boost::asio::async_write(
                  c->Socket, boost::asio::buffer(Answer),
                  [this, c](const boost::system::error_code&, std::size_t) {
                    if (!Opts.Hold) {
                      boost::system::error_code ignored;
                      c->Socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
                      c->Socket.close(ignored);
                    }
                  });
            });
          });
      accept();
    });
  }

  std::string Answer;
  cannedOptions Opts;
  boost::asio::io_context Io;
  boost::asio::ip::tcp::acceptor Acceptor;
  std::vector<std::shared_ptr<conn>> Held;  // touched only by the server thread
  std::thread Thread;
  std::atomic<int> Connections = 0;
  std::mutex Mu;
  std::string LastRequest;  // guarded by Mu
};

// An HTTP/1.1 answer with a Content-Length.
inline std::string httpAnswer(int status, const std::string& body,
                              const std::string& extraHeaders = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
         body;
}

}  // namespace glimro::testing
