// What the server's tests share: a server serving on a thread of its own, a handler that
// echoes what it saw, and small helpers over raw answers.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "web/http/loopback_client_test_util.h"
#include "web/http/server.h"

namespace glimro::web::servertest {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Every wait in these tests is bounded by this; none is expected to come near it.
inline constexpr auto kPatience = 10s;

using client = glimro::testing::loopbackClient;

inline std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

inline std::string statusLine(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

inline std::string bodyOf(const std::string& response) {
  return response.substr(response.find("\r\n\r\n") + 4);
}

// Answers with what it saw of the request, its body included.
inline reply echoSeen(httpRequest& r) {
  reply out;
  out.Response.set("Content-Type", "text/plain");
  out.Response.Body = r.Method + " " + r.Path + " ?" + r.Query +
                      " body=" + std::to_string(r.Body.size()) +
                      (r.BodyTooLarge ? " too-large" : "");
  return out;
}

// Answers with what it saw of the request; a POST has its body read first.
inline reply echo(httpRequest& r) {
  if (r.Path == "/throw") throw std::runtime_error("handler failed");
  reply out;
  if (r.Path == "/refuse") {
    plainError(out.Response, 403, "Forbidden");
    return out;
  }
  if (r.Method == "POST") {
    out.WithBody = echoSeen;
    return out;
  }
  return echoSeen(r);
}

// A server serving on a thread of its own, closed at the end of the test.
struct serving {
  explicit serving(httpServer::handlerFunc handler, serverSettings settings = {},
                   context base = context())
      : stop(base), server(std::move(handler), base, settings) {
    auto opened = listener::open();
    if (!opened) throw std::runtime_error(opened.error().Message);
    ln = *opened;
    outcome = std::async(std::launch::async, [this] { return server.serve(ln); });
  }
  ~serving() {
    server.close();
    if (outcome.valid()) outcome.wait();
  }
  std::uint16_t port() const { return ln.port(); }

  context stop;
  httpServer server;
  listener ln;
  std::future<status> outcome;
};

template <typename Pred>
bool eventually(Pred pred) {
  const auto until = steady::now() + kPatience;
  while (!pred()) {
    if (steady::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace glimro::web::servertest
