// Reading a request: its header under the header's limits, its admission by the server, and
// the body of an admitted request under kMaxBody. Everything here runs on the connection's
// strand.
#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/ascii.h"
#include "web/http/admission.h"
#include "web/http/connection.h"
#include "web/http/wire.h"

namespace glimro::web {
namespace {

// What one read of a body asks for at most.
constexpr std::size_t kBodyPiece = 4096;

// Whether the bytes hold a line feed that no carriage return precedes.
bool bareLineFeed(asio::const_buffer bytes) {
  const std::string_view text(static_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return true;
  }
  return false;
}

// Whether ec says that the peer went away (or the read was called off) rather than sent
// something wrong.
bool peerLeft(errorCode ec) {
  return ec == asio::error::eof || ec == http::error::partial_message ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted;
}

}  // namespace

void connection::readHeader() {
  Parser.emplace();
  Parser->header_limit(static_cast<std::uint32_t>(Core->Settings.MaxHeaderBytes));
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
  if (ec == http::error::end_of_stream || peerLeft(ec)) return closeNow();
  // From here the answer must be written within the write limit, the body read included.
  Phase = phase::body;
  arm(Core->Settings.WriteTimeout);
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return refuse(refusal(431));
  }
  if (ec == http::error::bad_version) {
    // The parser says so of a version it does not speak and of a request line that does not
    // end in CRLF alike; the first only is answered 505, the second is malformed.
    const auto in = Buffer.data();
    const bool wellFormed = wellFormedRequestLine({static_cast<const char*>(in.data()), in.size()});
    return refuse(refusal(wellFormed ? 505 : 400));
  }
  if (ec) return refuse(refusal(400));
  admit();
}

void connection::admit() {
  const auto& head = Parser->get();
  Http10 = head.version() == 10;
  if (auto refused = admitHead(head, Request.Path, Request.Query)) {
    return refuse(std::move(*refused));
  }
  KeepAlive = head.keep_alive() && !Core->isStopping();
  Request.Method.assign(head.method_string());
  Request.Target.assign(head.target());
  Request.Headers.reserve(8);
  for (const auto& field : head) {
    Request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (!Context) Context = Core->Base.child();
  Request.Context = *Context;
  HeadOnly = Request.Method == "HEAD";
  if (auto refused = barrier([this] { return Core->Handler.Admit(Request); })) {
    return refuse(std::move(*refused));
  }
  startBody();
}

void connection::refuse(httpResponse refusal) {
  // What follows a request that is not whole cannot be framed.
  if (!Parser->is_done()) KeepAlive = false;
  Parser.reset();
  answer(std::move(refusal), nullptr);
}

void connection::startBody() {
  if (Request.Method == "GET" || Request.Method == "HEAD") {
    // A body that means nothing is never taken in: the connection ends after the answer,
    // and whatever the peer still sends is dropped while it closes.
    if (!Parser->is_done()) KeepAlive = false;
    return handle();
  }
  if (auto length = Parser->content_length(); length && *length > kMaxBody) {
    // The rest is left unread; the connection closes after the answer.
    Request.BodyTooLarge = true;
    KeepAlive = false;
    return handle();
  }
  if (Parser->is_done()) return handle();
  Parser->body_limit(kMaxBody + 1);
  auto& head = Parser->get();
  auto expect = head.find(http::field::expect);
  if (expect != head.end() && ascii::equalFold(expect->value(), "100-continue") && !Http10) {
    Out.clear();
    appendHead(Out, 100, {}, Core->Handler.Headers);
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
  // Read by hand rather than with the library's loop, which would wait for more whatever the
  // bytes already here say: each piece is parsed, and judged, as it comes.
  const std::size_t room = Buffer.max_size() - Buffer.size();
  if (room == 0) return onBody(http::error::buffer_overflow);
  Socket.async_read_some(Buffer.prepare(std::min(room, kBodyPiece)),
                         [self = shared_from_this()](errorCode ec, std::size_t n) {
                           if (self->Phase == phase::closed) return;
                           if (ec) return self->onBody(ec);
                           self->Buffer.commit(n);
                           self->readBody();
                         });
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
      // Waiting in a chunked body's framing (a chunk size, the last chunk, the trailers),
      // where a line feed ends a line only after a carriage return. The parser would wait
      // for that CRLF for ever; the request is malformed now.
      if (parser.is_header_done() && parser.chunked() && bareLineFeed(Buffer.data())) {
        ec = http::error::bad_chunk;
        return true;
      }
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
    return refuse(refusal(400));
  }
  handle();
}

}  // namespace glimro::web
