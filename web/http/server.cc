// The server: accepting, stopping, and the I/O threads. Connections live in connection.cc.
#include "web/http/server.h"

#include <algorithm>
#include <thread>

#include "platform/platform.h"
#include "web/http/connection.h"

namespace glimro::web {
namespace {

// How long close() waits for the I/O threads to close every connection.
constexpr std::chrono::milliseconds kCloseWait{2000};
// How long close() then waits for the I/O threads to end before it stops them with the
// operations that the system has not ended still outstanding, and again after that.
constexpr std::chrono::milliseconds kIOEndWait{1000};
// First and last pause after a failed accept, doubling in between.
constexpr std::chrono::milliseconds kAcceptRetryFirst{5};
constexpr std::chrono::milliseconds kAcceptRetryLast{1000};
// Failed accepts in a row that are taken for one connection's failure each (a peer that left
// before it was taken) and followed at once by the next accept. Past them the pauses begin,
// so that a failure that does not pass never spins.
constexpr int kAcceptAtOnce = 256;

}  // namespace

void httpServer::core::accept(const std::shared_ptr<core>& self) {
  if (isStopping()) {
    // Stopped before the first accept: the acceptor was not open yet when it was closed.
    errorCode ignored;
    Acceptor.close(ignored);
    return;
  }
  auto c = std::make_shared<connection>(self);
  auto& into = c->socket();
  Acceptor.async_accept(into, [self, c = std::move(c)](errorCode ec) mutable {
    self->onAccepted(self, ec, std::move(c));
  });
}

void httpServer::core::onAccepted(const std::shared_ptr<core>& self, errorCode ec,
                                  std::shared_ptr<connection> c) {
  if (ec == asio::error::operation_aborted || !Acceptor.is_open()) return;
  if (ec) {
    // Only a listening socket that is itself gone or unusable ends the serving.
    const bool listenerBroken = ec == asio::error::bad_descriptor ||
                                ec == asio::error::not_socket ||
                                ec == asio::error::invalid_argument || ec == asio::error::fault;
    if (listenerBroken) {
      {
        std::lock_guard lock(Mu);
        Failure = error("accept tcp " + std::string("127.0.0.1: ") + ec.message());
      }
      closeAll();
      return;
    }
    // Any other failure concerns one connection (reset or aborted before it was taken; Wine
    // reports some of those as an unexpected network error): take the next at once. A
    // shortage of descriptors or memory passes when connections close: wait a little.
    const bool shortage = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                          ec == asio::error::no_memory;
    if (!shortage && FailedAtOnce < kAcceptAtOnce) {
      ++FailedAtOnce;
      accept(self);
      return;
    }
    RetryPause =
        RetryPause.count() == 0 ? kAcceptRetryFirst : std::min(RetryPause * 2, kAcceptRetryLast);
    AcceptRetry.expires_after(RetryPause);
    AcceptRetry.async_wait([self](errorCode e) {
      if (!e && self->Acceptor.is_open()) self->accept(self);
    });
    return;
  }
  RetryPause = std::chrono::milliseconds(0);
  FailedAtOnce = 0;
  platform::keepFromChildren(static_cast<std::intptr_t>(c->socket().native_handle()));
  errorCode ignored;
  c->socket().set_option(tcp::no_delay(true), ignored);
  bool admitted = false;
  {
    std::lock_guard lock(Mu);
    if (!Stopping) {
      Conns.emplace(c.get(), c);
      admitted = true;
    }
  }
  if (admitted) asio::post(c->strand(), [c] { c->start(); });
  accept(self);
}

std::vector<std::shared_ptr<connection>> httpServer::core::stop() {
  std::vector<std::shared_ptr<connection>> open;
  std::lock_guard lock(Mu);
  Stopping = true;
  StoppingNow = true;
  open.reserve(Conns.size());
  for (auto& [raw, weak] : Conns) {
    if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  return open;
}

void httpServer::core::closeAcceptor() {
  postTo(AcceptStrand, [this] {
    errorCode ignored;
    Acceptor.close(ignored);
    AcceptRetry.cancel();
  });
}

void httpServer::core::closeAll() {
  auto open = stop();
  closeAcceptor();
  for (auto& c : open) postTo(c->strand(), [c] { c->closeNow(); });
  std::lock_guard lock(Mu);
  KeepRunning.reset();
}

void httpServer::core::forget(connection* c) {
  std::lock_guard lock(Mu);
  Conns.erase(c);
  if (Conns.empty()) Changed.notify_all();
}

status httpServer::core::serve(std::intptr_t handle, const std::shared_ptr<core>& self) {
  {
    std::lock_guard lock(Mu);
    if (Stopping) return fail(errorKind::serverClosed, std::string(kServerClosed));
    if (Serving) return fail("http: Server already serving");
    Serving = true;
    KeepRunning.emplace(IO.get_executor());
  }
  errorCode ec;
  Acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(handle), ec);
  if (ec) {
    std::lock_guard lock(Mu);
    Stopping = true;
    StoppingNow = true;
    KeepRunning.reset();
    return fail(ec.message());
  }
  asio::post(AcceptStrand, [self] { self->accept(self); });
  {
    std::lock_guard lock(IOMu);
    IORunning = true;
  }

  // Asio passes on what a completion handler throws out of run(). Requests have their own
  // barrier and the library calls here report errors as codes, so only the plumbing around
  // them could throw (memory exhausted): that handler is dropped with the connection it
  // held, and the thread runs on for the others instead of ending the program.
  auto run = [this] {
    for (;;) {
      try {
        IO.run();
        return;
      } catch (...) {
      }
    }
  };
  std::vector<std::thread> helpers;
  for (int i = 1; i < IOThreads; ++i) helpers.emplace_back(run);
  run();
  for (auto& t : helpers) t.join();
  {
    std::lock_guard lock(IOMu);
    IODone = true;
    // Handlers posted just before the I/O threads ended find their connections closed;
    // once close has given up on the io_context, it stays stopped and run returns at once.
    if (!IOAbandoned) IO.restart();
  }
  run();
  {
    std::lock_guard lock(IOMu);
    IORunning = false;
    IOEnded.notify_all();
  }

  std::lock_guard lock(Mu);
  if (Failure) return std::unexpected(*Failure);
  return fail(errorKind::serverClosed, std::string(kServerClosed));
}

// The server

httpServer::httpServer(httpHandler handler, context base, serverSettings settings)
    : Core(std::make_shared<core>(std::move(handler), std::move(base), settings)) {}

httpServer::~httpServer() { close(); }

status httpServer::serve(listener& on) {
  auto self = Core;
  {
    std::lock_guard lock(self->Mu);
    if (self->Stopping) return fail(errorKind::serverClosed, std::string(kServerClosed));
    if (self->Serving) return fail("http: Server already serving");
  }
  auto handle = on.take();
  if (!handle) return std::unexpected(handle.error());
  return self->serve(*handle, self);
}

status httpServer::shutdown(steady::time_point deadline) {
  auto open = Core->stop();
  Core->closeAcceptor();
  for (auto& c : open) Core->postTo(c->strand(), [c] { c->closeIfIdle(); });
  open.clear();
  std::unique_lock lock(Core->Mu);
  if (!Core->Changed.wait_until(lock, deadline, [&] { return Core->Conns.empty(); })) {
    return fail("http: shutdown: deadline exceeded");
  }
  Core->KeepRunning.reset();
  return {};
}

void httpServer::close() {
  Core->closeAll();
  {
    std::unique_lock lock(Core->Mu);
    Core->Changed.wait_for(lock, kCloseWait, [&] { return Core->Conns.empty(); });
  }
  // The requests' contexts have ended: running work stops at its next look at them.
  Core->Pool->stop();
  // Every socket is closed, so every operation on one should have ended. Should the system
  // still hold one (a send to a peer that reads nothing), the I/O threads would wait for it
  // as long as the peer keeps its end open: they are stopped instead, and what the
  // operations hold is left to the end of the process.
  std::unique_lock lock(Core->IOMu);
  auto ended = [&] { return !Core->IORunning; };
  if (Core->IOEnded.wait_for(lock, kIOEndWait, ended)) return;
  Core->IOAbandoned = true;
  Core->IO.stop();
  Core->IOEnded.wait_for(lock, kIOEndWait, ended);
}

std::size_t httpServer::connections() const {
  std::lock_guard lock(Core->Mu);
  return Core->Conns.size();
}

std::size_t httpServer::queuedWork() const { return Core->Pool->queued(); }

}  // namespace glimro::web
