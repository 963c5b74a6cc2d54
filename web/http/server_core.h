// Inside the server: the Boost.Asio types it runs on and the state that the server, its
// connections and its workers share. Included by the server's own files only.
//
// Threads: a fixed number of I/O threads run one io_context; each connection runs on its
// own strand, so its handlers never overlap. Lifetimes: connections hold the core (and so
// the io_context); the core never holds a connection but by weak reference. Anything outside
// the I/O threads that holds a connection holds the core too, so the io_context outlives
// every socket.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "web/http/server.h"
#include "web/http/worker_pool.h"

namespace glimro::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using errorCode = boost::system::error_code;
using strandType = asio::strand<asio::io_context::executor_type>;

class connection;

struct httpServer::core {
  core(handlerFunc h, context b, serverSettings s)
      : handler(std::move(h)),
        base(std::move(b)),
        settings(s),
        ioThreads(threadsFor(s)),
        pool(std::make_shared<workerPool>(workersFor(s), queueFor(s))) {}

  static int threadsFor(const serverSettings& s) { return std::max(1, s.IOThreads); }
  static int workersFor(const serverSettings& s) {
    return s.Workers > 0 ? s.Workers : workersForMachine();
  }
  static std::size_t queueFor(const serverSettings& s) {
    return s.QueueLimit > 0 ? s.QueueLimit : 4 * static_cast<std::size_t>(workersFor(s));
  }

  const handlerFunc handler;
  const context base;
  const serverSettings settings;
  const int ioThreads;
  // Runs the work of replies. Stopped (its threads joined) by httpServer::close, so that no
  // worker outlives the server object.
  const std::shared_ptr<workerPool> pool;
  asio::io_context io{ioThreads};
  strandType acceptStrand{asio::make_strand(io)};
  tcp::acceptor acceptor{acceptStrand};
  asio::steady_timer acceptRetry{acceptStrand};
  std::chrono::milliseconds retryPause{0};  // the accept strand's, like failedAtOnce
  int failedAtOnce = 0;

  mutable std::mutex mu;
  std::condition_variable changed;                                   // signalled when conns shrinks
  std::unordered_map<connection*, std::weak_ptr<connection>> conns;  // guarded by mu
  bool serving = false;                                              // guarded by mu
  bool stopping = false;  // guarded by mu: shut down or closed, no new connections
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;  // mu
  std::optional<error> failure;  // guarded by mu: why accepting ended, when it was not asked to

  std::mutex ioMu;
  std::condition_variable ioEnded;  // signalled when ioRunning turns false
  bool ioDone = false;     // guarded by ioMu: the I/O threads have ended; nothing more is posted
  bool ioRunning = false;  // guarded by ioMu: serve runs the io_context
  // Guarded by ioMu: close stopped the io_context with operations still outstanding, which
  // the system did not end when their sockets closed; serve runs it no more.
  bool ioAbandoned = false;

  // Posts fn to ex unless the I/O threads have ended (the handler would never run).
  template <typename Executor, typename Fn>
  void postTo(const Executor& ex, Fn&& fn) {
    std::lock_guard lock(ioMu);
    if (!ioDone) asio::post(ex, std::forward<Fn>(fn));
  }

  bool isStopping() const { return stoppingNow.load(std::memory_order_relaxed); }
  std::atomic<bool> stoppingNow{false};  // mirrors stopping for the per-request check

  status serve(std::intptr_t handle, const std::shared_ptr<core>& self);
  void accept(const std::shared_ptr<core>& self);
  void onAccepted(const std::shared_ptr<core>& self, errorCode ec, std::shared_ptr<connection> c);
  // Marks the server stopping and lets the I/O threads end once their work is done.
  // Returns the connections open at that moment.
  std::vector<std::shared_ptr<connection>> stop();
  void closeAcceptor();
  void closeAll();
  void forget(connection* c);
};

}  // namespace glimro::web
