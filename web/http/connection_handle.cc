// Handling a request: the handler by the request's header, its continuation with the body,
// work on a worker, and the answer. Everything here runs on the connection's strand, except
// the work, which runs on a worker and hands its answer back to the strand.
#include <array>
#include <boost/asio/write.hpp>

#include "web/http/connection.h"
#include "web/http/wire.h"

namespace glimro::web {
namespace {

// Time to write the answer to a call whose work was still queued at the write limit.
constexpr std::chrono::milliseconds kLateAnswer{5000};
// The answer to a call that finds every worker busy and the queue full.
constexpr std::string_view kBusy =
    "ただいま混み合っています。しばらく待ってからもう一度お試しください。";

// The answer to a call that the program cannot take on now.
httpResponse busyAnswer() {
  httpResponse busy;
  writeError(busy, 503, kBusy);
  busy.set("Retry-After", "1");
  return busy;
}

}  // namespace

template <typename Fn>
std::invoke_result_t<Fn> connection::barrier(Fn&& fn) const {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    // Whatever it was, this request is answered and the server goes on.
    httpResponse failed;
    writeError(failed, 500, kInternalError);
    failed = ownAnswer(std::move(failed));
    if constexpr (std::is_same_v<std::invoke_result_t<Fn>, reply>) {
      reply r;
      r.Response = std::move(failed);
      return r;
    } else {
      return failed;
    }
  }
}

void connection::dispatch() {
  // The handler judges the request by its header alone; a body is read only when it asks.
  const auto& head = Parser->get();
  KeepAlive = head.keep_alive();
  Request.Method.assign(head.method_string());
  Request.Target.assign(head.target());
  Request.Headers.reserve(8);
  for (const auto& field : head) {
    Request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (!Context) Context = Core->base.child();
  Request.Context = *Context;
  HeadOnly = Request.Method == "HEAD";
  if (Core->isStopping()) KeepAlive = false;

  reply r = barrier([this] { return Core->handler(Request); });
  if (r.WithBody) {
    WithBody = std::move(r.WithBody);
    return startBody();
  }
  // A body that nobody reads is never taken in: the connection ends after the answer, and
  // whatever the peer still sends is dropped while it closes.
  if (!Parser->is_done()) KeepAlive = false;
  Parser.reset();
  carryOut(r);
}

void connection::withBody() {
  if (!Request.BodyTooLarge) Request.Body = std::move(Parser->get().body());
  Parser.reset();
  auto next = std::exchange(WithBody, nullptr);
  reply r = barrier([&] { return next(Request); });
  next = nullptr;
  // A handler asks for the body once.
  r.WithBody = nullptr;
  carryOut(r);
}

void connection::carryOut(reply& r) {
  if (r.Stream) return openStream(r);
  if (r.Work) return runWork(std::move(r.Work), std::move(r.AfterSent));
  answer(std::move(r.Response), std::move(r.AfterSent));
}

void connection::runWork(std::function<httpResponse()> work, std::function<void()> afterSent) {
  Phase = phase::working;
  watchPeer();
  auto self = shared_from_this();
  workerPool::job j;
  j.Context = Request.Context;
  auto taken = std::make_shared<std::atomic<bool>>(false);
  WorkTaken = taken;
  j.Run = [self, taken, work = std::move(work), afterSent = std::move(afterSent)]() mutable {
    // Queued past the write limit, the call has been answered already.
    if (taken->exchange(true)) return;
    httpResponse response = self->barrier(work);
    // The worker lets go of the work first: what it captured may hold the request.
    work = nullptr;
    self->Core->postTo(self->strand(), [self, response = std::move(response),
                                        afterSent = std::move(afterSent)]() mutable {
      if (self->Phase != phase::working) return;
      self->answer(std::move(response), std::move(afterSent));
    });
  };
  // Dropped unstarted: the peer has gone, or the program stops.
  j.Drop = [self] {
    self->Core->postTo(self->strand(), [self] {
      if (self->Phase != phase::working) return;
      if (self->PeerGone) return self->closeNow();
      self->KeepAlive = false;
      httpResponse stopping;
      writeError(stopping, 503, kStopping);
      self->answer(self->ownAnswer(std::move(stopping)), nullptr);
    });
  };
  if (Core->pool->submit(j)) return;
  // No room in the queue: a prompt refusal rather than a wait with no end in sight.
  answer(ownAnswer(busyAnswer()), nullptr);
}

void connection::answerLate() {
  // The work is still queued at the write limit: the caller learns that the program is
  // busy instead of being cut off without a word, and the work never starts.
  KeepAlive = false;
  arm(kLateAnswer);
  answer(ownAnswer(busyAnswer()), nullptr);
}

void connection::answer(httpResponse response, std::function<void()> afterSent) {
  Phase = phase::writing;
  if (PeerGone) KeepAlive = false;
  Out.clear();
  // The body is written from where it is, after the head: a large answer is held once.
  const answerFraming framing{.KeepAlive = KeepAlive, .Http10 = Http10, .HeadOnly = HeadOnly};
  const bool sendsBody = appendAnswerHead(Out, response, framing);
  OutBody = sendsBody ? std::move(response.Body) : std::string();
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(Out), asio::buffer(OutBody)};
  asio::async_write(
      Socket, pieces,
      [self = shared_from_this(), afterSent = std::move(afterSent)](
          errorCode ec, std::size_t) mutable { self->onAnswered(ec, std::move(afterSent)); });
}

void connection::onAnswered(errorCode ec, std::function<void()> afterSent) {
  OutBody = std::string();  // its memory goes with it
  if (Phase == phase::closed) return;
  // AfterSent may block (the stop action waits for its first call), never on an I/O thread.
  if (!ec && afterSent) Core->pool->runAside(std::move(afterSent));
  // A peer that left while the answer was written reads nothing more.
  if (ec || PeerGone) return closeNow();
  if (!KeepAlive || Core->isStopping()) return linger();
  nextRequest();
}

}  // namespace glimro::web
