// Inside the server: the Boost.Asio types it runs on and the state that the server, its
// connections and its workers share. Included by the server's own files only.
//
// Threads: a fixed number of I/O threads run one io_context; each connection runs on its
// own strand, so its handlers never overlap. Lifetimes: connections hold the core (and so
// the io_context); the core never holds a connection but by weak reference. Anything outside
// the I/O threads that holds a connection holds the core too, so the io_context outlives
// every socket.
#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
  core(httpHandler h, context b, serverSettings s)
      : Handler(std::move(h)),
        Base(std::move(b)),
        Settings(s),
        IOThreads(threadsFor(s)),
        Pool(std::make_shared<workerPool>(workersFor(s), queueFor(s))) {}

  static int threadsFor(const serverSettings& s) { return std::max(1, s.IOThreads); }
  static int workersFor(const serverSettings& s) {
    return s.Workers > 0 ? s.Workers : workersForMachine();
  }
  static std::size_t queueFor(const serverSettings& s) {
    return s.QueueLimit > 0 ? s.QueueLimit : 4 * static_cast<std::size_t>(workersFor(s));
  }

  const httpHandler Handler;
  const context Base;
  const serverSettings Settings;
  const int IOThreads;
  // Runs the work of replies. Stopped (its threads joined) by httpServer::close, so that no
  // worker outlives the server object.
  const std::shared_ptr<workerPool> Pool;
  asio::io_context IO{IOThreads};
  strandType AcceptStrand{asio::make_strand(IO)};
  tcp::acceptor Acceptor{AcceptStrand};
  asio::steady_timer AcceptRetry{AcceptStrand};
  std::chrono::milliseconds RetryPause{0};  // the accept strand's, like FailedAtOnce
  int FailedAtOnce = 0;

  mutable std::mutex Mu;
  std::condition_variable Changed;                                   // signalled when Conns shrinks
  std::unordered_map<connection*, std::weak_ptr<connection>> Conns;  // guarded by Mu
  bool Serving = false;                                              // guarded by Mu
  bool Stopping = false;  // guarded by Mu: shut down or closed, no new connections
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> KeepRunning;  // Mu
  std::optional<error> Failure;  // guarded by Mu: why accepting ended, when it was not asked to

  std::mutex IOMu;
  std::condition_variable IOEnded;  // signalled when IORunning turns false
  bool IODone = false;     // guarded by IOMu: the I/O threads have ended; nothing more is posted
  bool IORunning = false;  // guarded by IOMu: serve runs the io_context
  // Guarded by IOMu: close stopped the io_context with operations still outstanding, which
  // the system did not end when their sockets closed; serve runs it no more.
  bool IOAbandoned = false;

  // Posts fn to ex unless the I/O threads have ended (the handler would never run).
  template <typename Executor, typename Fn>
  void postTo(const Executor& ex, Fn&& fn) {
    std::lock_guard lock(IOMu);
    if (!IODone) asio::post(ex, std::forward<Fn>(fn));
  }

  bool isStopping() const { return StoppingNow.load(std::memory_order_relaxed); }
  std::atomic<bool> StoppingNow{false};  // mirrors Stopping for the per-request check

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
