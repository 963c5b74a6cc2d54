// A connection's life: header, body, the handler, work aside, the answer, the next request,
// open streams, lingering close. Everything here runs on the connection's strand, except
// the work, which runs on a thread of its own and hands its answer back to the strand.
#include "web/connection.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <thread>

#include "platform/ascii.h"
#include "web/admission.h"
#include "web/wire.h"

namespace glimro::web {
namespace {

// The answer when a handler fails in a way nobody foresaw.
constexpr std::string_view kInternalError = "内部エラーが発生しました。";
// How long a closing connection waits for the peer to stop sending, so that unread input
// does not turn the close into a reset that destroys the answer.
constexpr std::chrono::milliseconds kLinger{500};
// …and for at most this many bytes: more is a body that nobody reads, not the tail of one.
constexpr std::size_t kLingerBytes = 64 * 1024;
// Time to write the answer to a call whose work was still queued at the write limit.
constexpr std::chrono::milliseconds kLateAnswer{5000};
// The answer to a call that finds every worker busy and the queue full.
constexpr std::string_view kBusy =
    "ただいま混み合っています。しばらく待ってからもう一度お試しください。";
// The answer to a queued call that the stop of the program drops.
constexpr std::string_view kStopping = "アプリを終了しています。";

httpResponse internalError() {
  httpResponse r;
  writeError(r, 500, kInternalError);
  return r;
}

httpResponse plainAnswer(int status, std::string_view text) {
  httpResponse r;
  plainError(r, status, text);
  return r;
}

// The answer to a call that the program cannot take on now.
httpResponse busyAnswer() {
  httpResponse busy;
  writeError(busy, 503, kBusy);
  busy.set("Retry-After", "1");
  return busy;
}

// Whether ec says that the peer went away (or the read was called off) rather than sent
// something wrong.
bool peerLeft(errorCode ec) {
  return ec == asio::error::eof || ec == http::error::partial_message ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted;
}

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
  if (Phase == phase::working && WorkTaken && !WorkTaken->exchange(true)) {
    // The work is still queued at the write limit: the caller learns that the program is
    // busy instead of being cut off without a word, and the work never starts.
    KeepAlive = false;
    arm(kLateAnswer);
    return answer(ownAnswer(busyAnswer()), nullptr);
  }
  // A slow header, a body or answer past its limit, an idle keep-alive or a lingering
  // close: the connection ends without a word, as the peer is not keeping up.
  closeNow();
}

void connection::readHeader() {
  Parser.emplace();
  Parser->header_limit(static_cast<std::uint32_t>(Core->settings.MaxHeaderBytes));
  // The body's size is judged once the header is known.
  Parser->body_limit(boost::none);
  Parser->eager(false);
  errorCode failed;
  if (parseBuffered(&http::request_parser<http::string_body>::is_header_done, failed)) {
    return onHeader(failed);
  }
  http::async_read_header(
      Socket, Buffer, *Parser,
      [self = shared_from_this()](errorCode ec, std::size_t) { self->onHeader(ec); });
}

void connection::onHeader(errorCode ec) {
  if (Phase == phase::closed) return;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return refuse(431, "431 Request Header Fields Too Large");
  }
  if (ec == http::error::end_of_stream || peerLeft(ec)) return closeNow();
  if (ec == http::error::bad_version) {
    // The parser says so of a version it does not speak and of a request line that does not
    // end in CRLF alike; the first only is answered 505, the second is malformed.
    const auto in = Buffer.data();
    if (wellFormedRequestLine({static_cast<const char*>(in.data()), in.size()})) {
      return refuse(505, "505 HTTP Version Not Supported");
    }
    return refuse(400, "400 Bad Request");
  }
  if (ec) return refuse(400, "400 Bad Request");

  // From here the answer must be written within the write limit, the body read included.
  Phase = phase::body;
  arm(Core->settings.WriteTimeout);
  if (!admissible(Parser->get())) return;
  dispatch();
}

bool connection::admissible(const http::request_parser<http::string_body>::value_type& head) {
  Http10 = head.version() == 10;
  auto refused = admitHead(head, Request.Path, Request.Query);
  if (refused) refuse(refused->Status, refused->Text);
  return !refused;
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
  Request.BodyUnread = !Parser->is_done();
  if (Core->isStopping()) KeepAlive = false;

  reply r;
  try {
    r = Core->handler(Request);
  } catch (...) {
    r = {};
    r.Response = ownAnswer(internalError());
  }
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

void connection::startBody() {
  if (auto length = Parser->content_length(); length && *length > kMaxBody) {
    // The rest is left unread; the connection closes after the answer.
    Request.BodyTooLarge = true;
    KeepAlive = false;
    return withBody();
  }
  if (Parser->is_done()) return withBody();
  Parser->body_limit(kMaxBody + 1);
  auto& head = Parser->get();
  auto expect = head.find(http::field::expect);
  if (expect != head.end() && ascii::equalFold(expect->value(), "100-continue") && !Http10) {
    httpResponse interim = ownAnswer({});
    Out.clear();
    appendHead(Out, 100, interim);
    Out += "\r\n";
    asio::async_write(Socket, asio::buffer(Out),
                      [self = shared_from_this()](errorCode e, std::size_t) {
                        if (e) return self->closeNow();
                        self->readBody();
                      });
    return;
  }
  readBody();
}

void connection::readBody() {
  if (Phase == phase::closed) return;
  Parser->eager(true);
  errorCode failed;
  if (parseBuffered(&http::request_parser<http::string_body>::is_done, failed)) {
    return onBody(failed);
  }
  http::async_read(Socket, Buffer, *Parser,
                   [self = shared_from_this()](errorCode ec, std::size_t) { self->onBody(ec); });
}

bool connection::parseBuffered(bool (http::request_parser<http::string_body>::*ready)() const,
                               errorCode& ec) {
  auto& parser = *Parser;
  while (!(parser.*ready)()) {
    if (Buffer.size() == 0) return false;
    const std::size_t used = parser.put(Buffer.data(), ec);
    Buffer.consume(used);
    if (ec == http::error::need_more) {
      ec = {};
      return false;
    }
    if (ec) return true;
    if (used == 0) return false;
  }
  return true;
}

void connection::onBody(errorCode ec) {
  if (Phase == phase::closed) return;
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
    // More body than the limit, or chunk extensions or trailers that do not fit the buffer:
    // too large either way, and the rest is never read.
    Request.BodyTooLarge = true;
    KeepAlive = false;
  } else if (peerLeft(ec)) {
    return closeNow();
  } else if (ec) {
    return refuse(400, "400 Bad Request");
  }
  withBody();
}

void connection::withBody() {
  if (!Request.BodyTooLarge) Request.Body = std::move(Parser->get().body());
  Request.BodyUnread = false;
  Parser.reset();
  auto next = std::move(WithBody);
  WithBody = nullptr;
  reply r;
  try {
    r = next(Request);
  } catch (...) {
    r = {};
    r.Response = ownAnswer(internalError());
  }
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
    httpResponse response;
    try {
      response = work();
    } catch (...) {
      response = self->ownAnswer(internalError());
    }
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

void connection::answer(httpResponse response, std::function<void()> afterSent) {
  Phase = phase::writing;
  if (PeerGone) KeepAlive = false;
  Out.clear();
  Out.reserve(256 + response.Body.size());
  appendAnswer(Out, response, {.KeepAlive = KeepAlive, .Http10 = Http10, .HeadOnly = HeadOnly});
  asio::async_write(
      Socket, asio::buffer(Out),
      [self = shared_from_this(), afterSent = std::move(afterSent)](
          errorCode ec, std::size_t) mutable { self->onAnswered(ec, std::move(afterSent)); });
}

void connection::onAnswered(errorCode ec, std::function<void()> afterSent) {
  if (Phase == phase::closed) return;
  // AfterSent may block (the stop action waits for its first call), never on an I/O thread.
  if (!ec && afterSent) Core->pool->runAside(std::move(afterSent));
  // A peer that left while the answer was written reads nothing more.
  if (ec || PeerGone) return closeNow();
  if (!KeepAlive || Core->isStopping()) return linger();
  nextRequest();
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
  Request.BodyUnread = false;
  WithBody = nullptr;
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
    arm(Core->settings.ReadHeaderTimeout);
    return readHeader();
  }
  Phase = phase::idle;
  arm(Core->settings.IdleTimeout);
  if (ReadPending) return;  // the read that watched the peer waits for the next request
  if (Buffer.capacity() > 4 * Scratch.size()) Buffer.shrink_to_fit();
  // A real read rather than a wait for readiness: the header's time limit starts only once
  // bytes of the next request are here.
  watchPeer();
}

void connection::refuse(int status, std::string_view text) {
  // The rest of the input cannot be framed: answer, then close.
  KeepAlive = false;
  HeadOnly = false;
  arm(Core->settings.WriteTimeout);
  Parser.reset();
  answer(ownAnswer(plainAnswer(status, text)), nullptr);
}

httpResponse connection::ownAnswer(httpResponse response) const {
  for (const auto& [name, value] : Core->settings.OwnHeaders) {
    if (!response.get(name)) response.set(name, value);
  }
  return response;
}

void connection::openStream(reply& r) {
  Phase = phase::streaming;
  Stream = std::move(r.Stream);
  // An open stream has no write limit: it lasts as long as the page.
  ++TimerRound;
  TimerAt.reset();
  Timer.cancel();
  Out.clear();
  appendHead(Out, r.Response.Status, r.Response);
  Out += Http10 ? "Connection: close\r\n\r\n" : "Transfer-Encoding: chunked\r\n\r\n";
  std::weak_ptr<connection> weak = weak_from_this();
  ContextEnd = Request.Context.onDone([weak] {
    if (auto self = weak.lock()) {
      self->Core->postTo(self->strand(), [self] { self->endStream(); });
    }
  });
  watchPeer();
  writeChunk(Stream->First);
}

void connection::writeChunk(std::string_view data) {
  if (StreamWriting) return;  // a peer that does not read loses ticks, not memory
  if (StreamStarted) Out.clear();
  appendChunk(Out, data, Http10);
  if (Out.empty()) return;
  StreamWriting = true;
  asio::async_write(Socket, asio::buffer(Out),
                    [self = shared_from_this()](errorCode ec, std::size_t) {
                      self->StreamWriting = false;
                      if (self->Phase != phase::streaming) return;
                      if (ec) return self->endStream();
                      if (!self->StreamStarted) {
                        self->StreamStarted = true;
                        self->awaitTick();
                      }
                    });
}

void connection::onTick(errorCode ec) {
  if (ec || Phase != phase::streaming) return;
  writeChunk(Stream->Tick);
  awaitTick();
}

void connection::awaitTick() {
  std::uint64_t round = ++TimerRound;
  Timer.expires_after(Stream->Period);
  Timer.async_wait([self = shared_from_this(), round](errorCode e) {
    if (round == self->TimerRound) self->onTick(e);
  });
}

void connection::endStream() {
  if (Phase != phase::streaming) return;
  closeNow();
}

void connection::finishStream() {
  if (!Stream) return;
  auto onEnd = std::move(Stream->OnEnd);
  Stream.reset();
  if (onEnd) {
    try {
      onEnd();
    } catch (...) {
    }
  }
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
