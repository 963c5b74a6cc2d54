// A connection's life around its requests: its time limits, watching the peer, the next
// request, and the close. Everything here runs on the connection's strand.
#include "web/http/connection.h"

namespace glimro::web {
namespace {

// How long a closing connection waits for the peer to stop sending, so that unread input
// does not turn the close into a reset that destroys the answer.
constexpr std::chrono::milliseconds kLinger{500};
// …and for at most this many bytes: more is a body that nobody reads, not the tail of one.
constexpr std::size_t kLingerBytes = 64 * 1024;

}  // namespace

void connection::arm(std::chrono::milliseconds limit) {
  Deadline = steady::now() + limit;
  if (!TimerAt || Deadline < *TimerAt) waitFor(Deadline);
}

void connection::waitFor(steady::time_point at) {
  std::uint64_t round = ++TimerRound;
  TimerAt = at;
  Timer.expires_at(at);
  Timer.async_wait([self = shared_from_this(), round](errorCode ec) {
    if (ec || round != self->TimerRound) return;
    self->TimerAt.reset();
    if (steady::now() < self->Deadline) return self->waitFor(self->Deadline);
    self->onTimeout();
  });
}

void connection::onTimeout() {
  if (Phase == phase::working && WorkTaken && !WorkTaken->exchange(true)) return answerLate();
  // A slow header, a body or answer past its limit, an idle keep-alive or a lingering
  // close: the connection ends without a word, as the peer is not keeping up.
  closeNow();
}

void connection::watchPeer() {
  if (ReadPending || PeerGone) return;
  if (Buffer.size() + Scratch.size() > Buffer.max_size()) {
    // The peer sends far ahead of its answers: what it sent is dropped and the connection
    // ends after the answer, but reading goes on so that its going away is still seen.
    Discarding = true;
    KeepAlive = false;
    Buffer.clear();
  }
  ReadPending = true;
  Socket.async_read_some(
      Buffer.prepare(Scratch.size()),
      [self = shared_from_this()](errorCode ec, std::size_t n) { self->onPeer(ec, n); });
}

void connection::onPeer(errorCode ec, std::size_t n) {
  ReadPending = false;
  if (Phase == phase::closed) return;
  if (Phase == phase::idle) {
    // nextRequest cancelled this read to take over the buffer, or the peer spoke or left.
    if (ec && ec != asio::error::operation_aborted) return closeNow();
    if (!ec) Buffer.commit(n);
    return nextRequest();
  }
  if (Phase == phase::lingering) {
    if (ec) return closeNow();
    return drain();
  }
  if (ec) {
    // The peer went away (or closed its side): the request it was waiting for is abandoned.
    PeerGone = true;
    if (Context) Context->cancel();
    if (Phase == phase::streaming) return closeNow();
    return;
  }
  Buffer.commit(n);
  if (Discarding) Buffer.clear();
  watchPeer();
}

void connection::nextRequest() {
  // Field by field: a fresh record would make a context only to replace it at dispatch.
  Request.Method.clear();
  Request.Target.clear();
  Request.Path.clear();
  Request.Query.clear();
  Request.Headers.clear();
  Request.Body.clear();
  Request.BodyTooLarge = false;
  WorkTaken.reset();
  KeepAlive = false;
  HeadOnly = false;
  if (ReadPending && Buffer.size() > 0) {
    // A request is buffered, but the read that watched the peer holds the buffer: cancel it;
    // onPeer comes back here.
    Phase = phase::idle;
    errorCode ignored;
    Socket.cancel(ignored);
    return;
  }
  if (Buffer.size() > 0) {
    // A pipelined request is here already.
    Phase = phase::header;
    arm(Core->Settings.ReadHeaderTimeout);
    return readHeader();
  }
  Phase = phase::idle;
  arm(Core->Settings.IdleTimeout);
  if (ReadPending) return;  // the read that watched the peer waits for the next request
  if (Buffer.capacity() > 4 * Scratch.size()) Buffer.shrink_to_fit();
  // A real read rather than a wait for readiness: the header's time limit starts only once
  // bytes of the next request are here.
  watchPeer();
}

void connection::linger() {
  // Stop sending, then read and discard what the peer still sends for a moment, so that the
  // close does not reset the connection before the peer has read the answer.
  Phase = phase::lingering;
  errorCode ignored;
  Socket.shutdown(asio::socket_base::shutdown_send, ignored);
  arm(kLinger);
  if (!ReadPending) drain();
}

void connection::drain() {
  Socket.async_read_some(asio::buffer(Scratch),
                         [self = shared_from_this()](errorCode ec, std::size_t n) {
                           if (self->Phase != phase::lingering) return;
                           self->Drained += n;
                           if (ec || self->Drained > kLingerBytes) return self->closeNow();
                           self->drain();
                         });
}

void connection::closeNow() {
  if (Phase == phase::closed) return;
  Phase = phase::closed;
  ContextEnd.reset();
  if (Context) Context->cancel();
  finishStream();
  ++TimerRound;
  TimerAt.reset();
  Timer.cancel();
  errorCode ignored;
  // Operations still under way are called off first: under Wine neither shutdown nor close
  // ends a send that waits for a peer that reads nothing, until that peer goes away.
  Socket.cancel(ignored);
  Socket.shutdown(asio::socket_base::shutdown_both, ignored);
  Socket.close(ignored);
  Core->forget(this);
}

}  // namespace glimro::web
