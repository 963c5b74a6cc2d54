// An open stream: its head, then its first text and a tick every period, each as a chunk,
// until the request's context ends or a write fails. Everything here runs on the
// connection's strand.
#include <boost/asio/write.hpp>

#include "web/http/connection.h"
#include "web/http/wire.h"

namespace glimro::web {

void connection::openStream(reply& r) {
  Phase = phase::streaming;
  Stream = std::move(r.Stream);
  // An open stream has no write limit: it lasts as long as the page.
  ++TimerRound;
  TimerAt.reset();
  Timer.cancel();
  Out.clear();
  appendHead(Out, r.Response.Status, r.Response, Core->Handler.Headers);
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
  // The tracker's detach: it takes a lock and drops an entry, and throws nothing.
  if (onEnd) onEnd();
}

}  // namespace glimro::web
