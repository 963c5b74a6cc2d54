// Handling a request: the handler with the admitted request, work on a worker, and the
// answer, the one writer of every answer but a stream's. Everything here runs on the
// connection's strand, except the work, which runs on a worker and hands its answer back to
// the strand.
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

void connection::handle() {
  if (!Request.BodyTooLarge) Request.Body = std::move(Parser->get().body());
  Parser.reset();
  reply r = barrier([this] { return Core->Handler.Handle(Request); });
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
      self->answer(std::move(stopping), nullptr);
    });
  };
  if (Core->Pool->submit(j)) return;
  // No room in the queue: a prompt refusal rather than a wait with no end in sight.
  answer(busyAnswer(), nullptr);
}

void connection::answerLate() {
  // The work is still queued at the write limit: the caller learns that the program is
  // busy instead of being cut off without a word, and the work never starts.
  KeepAlive = false;
  arm(kLateAnswer);
  answer(busyAnswer(), nullptr);
}

void connection::answer(httpResponse response, std::function<void()> afterSent) {
  Phase = phase::writing;
  if (PeerGone) KeepAlive = false;
  Out.clear();
  // The body is written from where it is, after the head: a large answer is held once.
  const answerFraming framing{.KeepAlive = KeepAlive, .Http10 = Http10, .HeadOnly = HeadOnly};
  const bool sendsBody = appendAnswerHead(Out, response, Core->Handler.Headers, framing);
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
  if (!ec && afterSent) Core->Pool->runAside(std::move(afterSent));
  // A peer that left while the answer was written reads nothing more.
  if (ec || PeerGone) return closeNow();
  if (!KeepAlive || Core->isStopping()) return linger();
  nextRequest();
}

}  // namespace glimro::web
