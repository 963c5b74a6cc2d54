// What the server's tests share: a server serving on a thread of its own, a handler that
// echoes what it saw, and small helpers over raw answers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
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

// Answers with what it saw of the request, its body included; "/throw" throws.
inline reply echo(httpRequest& r) {
  if (r.Path == "/throw") throw std::runtime_error("handler failed");
  reply out;
  out.Response.set("Content-Type", "text/plain");
  out.Response.Body = r.Method + " " + r.Path + " ?" + r.Query +
                      " body=" + std::to_string(r.Body.size()) +
                      (r.BodyTooLarge ? " too-large" : "");
  return out;
}

// The handler of a test: handle, behind an admission that refuses "/refuse" on its head
// (403) as a gate refuses before the body; headers go on every answer.
inline httpHandler handling(std::function<reply(httpRequest&)> handle, headerList headers = {}) {
  httpHandler h;
  h.Admit = [](const httpRequest& r) -> std::optional<httpResponse> {
    if (r.Path == "/refuse") return refusal(403, "Forbidden");
    return std::nullopt;
  };
  h.Handle = std::move(handle);
  h.Headers = std::move(headers);
  return h;
}

// A server serving on a thread of its own, closed at the end of the test.
struct serving {
  explicit serving(std::function<reply(httpRequest&)> handle, serverSettings settings = {},
                   context base = context())
      : serving(handling(std::move(handle)), settings, std::move(base)) {}
  explicit serving(httpHandler handler, serverSettings settings = {}, context base = context())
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
