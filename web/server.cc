// The server on Boost.Asio and Boost.Beast's request parser. The only translation unit of
// the program that includes them for serving.
//
// Threads: a fixed number of I/O threads run one io_context; each connection runs on its
// own strand, so its handlers never overlap. A reply's Work runs on a detached thread of its
// own and hands its answer back to the strand. Lifetimes: connections hold the core (and so
// the io_context); the core never holds a connection but by weak reference. Anything outside
// the I/O threads that holds a connection holds the core too, so the io_context outlives
// every socket.
#include "web/server.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "web/json_write.h"

namespace glimro::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using errorCode = boost::system::error_code;
using strandType = asio::strand<asio::io_context::executor_type>;
// A connection's socket and timer run on a strand of the io_context, so that its handlers
// never overlap; concrete types spare the type-erased executor on every operation.
using socketType = asio::basic_stream_socket<tcp, strandType>;
using steady = std::chrono::steady_clock;
using timerType = asio::basic_waitable_timer<steady, asio::wait_traits<steady>, strandType>;

// The answer when a handler fails in a way nobody foresaw.
constexpr std::string_view kInternalError = "内部エラーが発生しました。";
// How long a closing connection waits for the peer to stop sending, so that unread input
// does not turn the close into a reset that destroys the answer.
constexpr std::chrono::milliseconds kLinger{500};
// How long close() waits for the I/O threads to close every connection.
constexpr std::chrono::milliseconds kCloseWait{2000};
// Bytes of a following request buffered while a reply runs or a stream is open.
constexpr std::size_t kMaxAhead = 64 * 1024;
// First and last pause after a failed accept (too many open files), doubling in between.
constexpr std::chrono::milliseconds kAcceptRetryFirst{5};
constexpr std::chrono::milliseconds kAcceptRetryLast{1000};

// Programs that this process starts (the browser) must not inherit its sockets.
template <typename Socket>
void keepFromChildren(Socket& s) {
#if defined(FD_CLOEXEC)
  ::fcntl(s.native_handle(), F_SETFD, FD_CLOEXEC);
#else
  (void)s;
#endif
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F || c == ':') return false;
  }
  return true;
}

// Header fields that the server alone decides, whatever a handler set.
bool framingHeader(std::string_view name) {
  auto is = [&](std::string_view want) {
    return name.size() == want.size() &&
           std::equal(name.begin(), name.end(), want.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  };
  return is("content-length") || is("transfer-encoding") || is("connection");
}

void appendNumber(std::string& out, std::size_t n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void appendHead(std::string& out, int status, const httpResponse& response) {
  out += "HTTP/1.1 ";
  appendNumber(out, static_cast<std::size_t>(status));
  out.push_back(' ');
  std::string_view reason =
      http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  out += reason.empty() ? "Unknown" : reason;
  out += "\r\n";
  for (const auto& [name, value] : response.Headers) {
    if (!validHeaderName(name) || framingHeader(name)) continue;
    out += name;
    out += ": ";
    // A line break in a value would start a header of its own.
    for (char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
    out += "\r\n";
  }
}

bool bodyless(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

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

void runDetached(std::function<void()> fn) {
  try {
    std::thread([fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
    }).detach();
  } catch (...) {
    // No thread to be had: the callback is dropped rather than blocking an I/O thread.
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int hi = hexDigit(in[i + 1]);
    int lo = hexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

bool serverClosed(const error& e) { return e.Message == kServerClosed; }

bool parseTarget(std::string_view target, std::string& path, std::string& query) {
  path.clear();
  query.clear();
  if (target == "*") {
    path = "*";
    return true;
  }
  std::string_view rest = target;
  if (!rest.starts_with('/')) {
    // Absolute form: scheme "://" authority, then the path.
    std::size_t colon = rest.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : rest.substr(0, colon)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
        return false;
      }
    }
    rest.remove_prefix(colon + 3);
    std::size_t end = rest.find_first_of("/?");
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  std::size_t mark = rest.find('?');
  if (mark != std::string_view::npos) query.assign(rest.substr(mark + 1));
  return percentDecode(rest.substr(0, mark), path);
}

// ---------------------------------------------------------------------------------------------
// Listener

struct listener::state {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::mutex mu;  // guards acceptor
  std::uint16_t port = 0;

  // Hands the socket to a server; fails when it has been closed or taken already.
  result<tcp::acceptor::native_handle_type> take() {
    std::lock_guard lock(mu);
    if (!acceptor.is_open()) return fail("accept: use of closed network connection");
    errorCode ec;
    auto handle = acceptor.release(ec);
    if (ec) return fail(ec.message());
    return handle;
  }
};

result<listener> listener::open(std::uint16_t port) {
  auto s = std::make_shared<state>();
  errorCode ec;
  tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  s->acceptor.open(at.protocol(), ec);
  if (!ec) keepFromChildren(s->acceptor);
  if (!ec) s->acceptor.bind(at, ec);
  if (!ec) s->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) s->port = s->acceptor.local_endpoint(ec).port();
  if (ec) return fail("listen tcp4 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  listener l;
  l.State = std::move(s);
  return l;
}

std::string listener::address() const { return "127.0.0.1:" + std::to_string(port()); }

std::uint16_t listener::port() const { return State ? State->port : 0; }

void listener::close() {
  if (!State) return;
  std::lock_guard lock(State->mu);
  errorCode ignored;
  if (State->acceptor.is_open()) State->acceptor.close(ignored);
}

// ---------------------------------------------------------------------------------------------
// Core and connections

class connection;

struct httpServer::core {
  core(handlerFunc h, context b, serverSettings s)
      : handler(std::move(h)), base(std::move(b)), settings(s), ioThreads(threadsFor(s)) {}

  static int threadsFor(const serverSettings& s) { return std::max(1, s.IOThreads); }

  const handlerFunc handler;
  const context base;
  const serverSettings settings;
  const int ioThreads;
  asio::io_context io{ioThreads};
  strandType acceptStrand{asio::make_strand(io)};
  tcp::acceptor acceptor{acceptStrand};
  asio::steady_timer acceptRetry{acceptStrand};
  std::chrono::milliseconds retryPause{0};

  mutable std::mutex mu;
  std::condition_variable changed;                                   // signalled when conns shrinks
  std::unordered_map<connection*, std::weak_ptr<connection>> conns;  // guarded by mu
  bool serving = false;                                              // guarded by mu
  bool stopping = false;  // guarded by mu: shut down or closed, no new connections
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;  // mu
  std::optional<error> failure;  // guarded by mu: why accepting ended, when it was not asked to

  std::mutex ioMu;
  bool ioDone = false;  // guarded by ioMu: the I/O threads have ended; nothing more is posted

  // Posts fn to ex unless the I/O threads have ended (the handler would never run).
  template <typename Executor, typename Fn>
  void postTo(const Executor& ex, Fn&& fn) {
    std::lock_guard lock(ioMu);
    if (!ioDone) asio::post(ex, std::forward<Fn>(fn));
  }

  bool isStopping() const { return stoppingNow.load(std::memory_order_relaxed); }
  std::atomic<bool> stoppingNow{false};  // mirrors stopping for the per-request check

  status serve(listener::state& from, const std::shared_ptr<core>& self);
  void accept(const std::shared_ptr<core>& self);
  void onAccepted(const std::shared_ptr<core>& self, errorCode ec, std::shared_ptr<connection> c);
  // Marks the server stopping and lets the I/O threads end once their work is done.
  // Returns the connections open at that moment.
  std::vector<std::shared_ptr<connection>> stop();
  void closeAcceptor();
  void closeAll();
  void forget(connection* c);
};

class connection : public std::enable_shared_from_this<connection> {
 public:
  explicit connection(std::shared_ptr<httpServer::core> core)
      : Core(std::move(core)),
        Socket(asio::make_strand(Core->io)),
        Strand(Socket.get_executor()),
        Timer(Strand) {}

  ~connection() {
    finishStream();
    if (Phase != phase::closed) Core->forget(this);
  }

  const strandType& strand() const { return Strand; }
  socketType& socket() { return Socket; }

  void start() {
    Phase = phase::header;
    arm(Core->settings.ReadHeaderTimeout);
    readHeader();
  }

  // Closes the connection unless a request is under way on it (graceful shutdown).
  void closeIfIdle() {
    if (Phase == phase::idle || (Phase == phase::header && Buffer.size() == 0)) closeNow();
  }

  void closeNow();

 private:
  enum class phase { header, body, working, writing, streaming, idle, lingering, closed };

  void arm(std::chrono::milliseconds limit);
  void waitFor(steady::time_point at);
  void onTimeout();
  void readHeader();
  void onHeader(errorCode ec);
  void readBody();
  void onBody(errorCode ec);
  void dispatch();
  void watchPeer();
  void onPeer(errorCode ec, std::size_t n);
  void runWork(std::function<httpResponse()> work, std::function<void()> afterSent);
  void answer(httpResponse response, std::function<void()> afterSent);
  void onAnswered(errorCode ec, std::function<void()> afterSent);
  void nextRequest();
  void refuse(int status, std::string_view text);
  void openStream(reply& r);
  void writeChunk(std::string_view data);
  void onTick(errorCode ec);
  void endStream();
  void finishStream();
  void linger();
  void drain();

  // Declared first: destroyed last, after the socket and the timer that use its io_context.
  std::shared_ptr<httpServer::core> Core;
  socketType Socket;
  strandType Strand;
  timerType Timer;
  std::uint64_t TimerRound = 0;  // bumped on every new wait, so a stale expiry is ignored
  // The connection's time limit, and when the timer fires next. A later limit leaves the
  // timer alone (it re-arms when it fires early); only an earlier one restarts it.
  steady::time_point Deadline;
  std::optional<steady::time_point> TimerAt;
  beast::flat_buffer Buffer;
  std::optional<http::request_parser<http::string_body>> Parser;
  httpRequest Request;
  // Every request on this connection shares one context: it ends when the peer goes away,
  // the connection closes or the program stops, after which no request follows.
  std::optional<context> Context;
  std::string Out;
  phase Phase = phase::header;
  bool HeadOnly = false;     // HEAD request: the answer has no body
  bool KeepAlive = false;    // the connection serves another request after this one
  bool Http10 = false;       // the peer speaks HTTP/1.0: no chunked framing
  bool ReadPending = false;  // a read that watches for the peer going away is outstanding
  bool PeerGone = false;
  // The open stream, if any; OnEnd runs once through finishStream.
  std::optional<eventStream> Stream;
  bool StreamWriting = false;
  bool StreamStarted = false;
  context::subscription ContextEnd;
  std::array<char, 512> Scratch{};
};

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
  // A slow header, a body or answer past its limit, an idle keep-alive or a lingering
  // close: the connection ends without a word, as the peer is not keeping up.
  closeNow();
}

void connection::readHeader() {
  Parser.emplace();
  Parser->header_limit(static_cast<std::uint32_t>(Core->settings.MaxHeaderBytes));
  // The body's size is judged once the header is known.
  Parser->body_limit(boost::none);
  http::async_read_header(
      Socket, Buffer, *Parser,
      [self = shared_from_this()](errorCode ec, std::size_t) { self->onHeader(ec); });
}

void connection::onHeader(errorCode ec) {
  if (Phase == phase::closed) return;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return refuse(431, "431 Request Header Fields Too Large");
  }
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::operation_aborted) {
    return closeNow();
  }
  if (ec == http::error::bad_version) return refuse(505, "505 HTTP Version Not Supported");
  if (ec) return refuse(400, "400 Bad Request");

  // From here the answer must be written within the write limit, the body read included.
  Phase = phase::body;
  arm(Core->settings.WriteTimeout);
  auto& head = Parser->get();
  Http10 = head.version() == 10;
  if (!parseTarget(head.target(), Request.Path, Request.Query))
    return refuse(400, "400 Bad Request");
  KeepAlive = head.keep_alive();

  if (auto length = Parser->content_length(); length && *length > kMaxBody) {
    // The rest is left unread; the connection closes after the answer.
    Request.BodyTooLarge = true;
    KeepAlive = false;
    return dispatch();
  }
  if (Parser->is_done()) return dispatch();
  Parser->body_limit(kMaxBody + 1);
  auto expect = head.find(http::field::expect);
  if (expect != head.end() && beast::iequals(expect->value(), "100-continue") && !Http10) {
    Out = "HTTP/1.1 100 Continue\r\n\r\n";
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
  http::async_read(Socket, Buffer, *Parser,
                   [self = shared_from_this()](errorCode ec, std::size_t) { self->onBody(ec); });
}

void connection::onBody(errorCode ec) {
  if (Phase == phase::closed) return;
  if (ec == http::error::body_limit) {
    Request.BodyTooLarge = true;
    KeepAlive = false;
  } else if (ec == asio::error::eof || ec == http::error::partial_message ||
             ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
    return closeNow();
  } else if (ec) {
    return refuse(400, "400 Bad Request");
  }
  dispatch();
}

void connection::dispatch() {
  auto message = Parser->release();
  Parser.reset();
  Request.Method.assign(message.method_string());
  Request.Target.assign(message.target());
  Request.Headers.reserve(8);
  for (const auto& field : message) {
    Request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  Request.Body = std::move(message.body());
  if (!Context) Context = Core->base.child();
  Request.Context = *Context;
  HeadOnly = Request.Method == "HEAD";
  if (Core->isStopping()) KeepAlive = false;

  reply r;
  try {
    r = Core->handler(Request);
  } catch (...) {
    r = {};
    r.Response = internalError();
  }
  if (r.Stream) return openStream(r);
  if (r.Work) return runWork(std::move(r.Work), std::move(r.AfterSent));
  answer(std::move(r.Response), std::move(r.AfterSent));
}

void connection::watchPeer() {
  if (ReadPending || PeerGone || Buffer.size() >= kMaxAhead) return;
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
  watchPeer();
}

void connection::runWork(std::function<httpResponse()> work, std::function<void()> afterSent) {
  Phase = phase::working;
  watchPeer();
  auto self = shared_from_this();
  try {
    std::thread([self, work = std::move(work), afterSent = std::move(afterSent)]() mutable {
      httpResponse response;
      try {
        response = work();
      } catch (...) {
        response = internalError();
      }
      // The thread lets go of the work first: what it captured may hold the request.
      work = nullptr;
      self->Core->postTo(self->strand(), [self, response = std::move(response),
                                          afterSent = std::move(afterSent)]() mutable {
        if (self->Phase != phase::working) return;
        self->answer(std::move(response), std::move(afterSent));
      });
    }).detach();
  } catch (...) {
    answer(internalError(), nullptr);
  }
}

void connection::answer(httpResponse response, std::function<void()> afterSent) {
  Phase = phase::writing;
  if (PeerGone) KeepAlive = false;
  const int status = response.Status;
  const bool noBody = bodyless(status);
  Out.clear();
  Out.reserve(256 + response.Body.size());
  appendHead(Out, status, response);
  if (!noBody) {
    Out += "Content-Length: ";
    appendNumber(Out, response.Body.size());
    Out += "\r\n";
  }
  if (!KeepAlive) {
    Out += "Connection: close\r\n";
  } else if (Http10) {
    Out += "Connection: keep-alive\r\n";
  }
  Out += "\r\n";
  if (!noBody && !HeadOnly) Out += response.Body;
  asio::async_write(
      Socket, asio::buffer(Out),
      [self = shared_from_this(), afterSent = std::move(afterSent)](
          errorCode ec, std::size_t) mutable { self->onAnswered(ec, std::move(afterSent)); });
}

void connection::onAnswered(errorCode ec, std::function<void()> afterSent) {
  if (Phase == phase::closed) return;
  // AfterSent may block (the stop action waits for its first call), never on an I/O thread.
  if (!ec && afterSent) runDetached(std::move(afterSent));
  if (ec) return closeNow();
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
  httpResponse response = plainAnswer(status, text);
  answer(std::move(response), nullptr);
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
  if (!data.empty()) {
    if (Http10) {
      Out += data;
    } else {
      char size[20];
      int len = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      Out.append(size, static_cast<std::size_t>(len));
      Out += data;
      Out += "\r\n";
    }
  }
  if (Out.empty()) return;
  StreamWriting = true;
  asio::async_write(Socket, asio::buffer(Out),
                    [self = shared_from_this()](errorCode ec, std::size_t) {
                      self->StreamWriting = false;
                      if (self->Phase != phase::streaming) return;
                      if (ec) return self->endStream();
                      if (!self->StreamStarted) {
                        self->StreamStarted = true;
                        std::uint64_t round = ++self->TimerRound;
                        self->Timer.expires_after(self->Stream->Period);
                        self->Timer.async_wait([self, round](errorCode e) {
                          if (round == self->TimerRound) self->onTick(e);
                        });
                      }
                    });
}

void connection::onTick(errorCode ec) {
  if (ec || Phase != phase::streaming) return;
  writeChunk(Stream->Tick);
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
                         [self = shared_from_this()](errorCode ec, std::size_t) {
                           if (self->Phase != phase::lingering) return;
                           if (ec) return self->closeNow();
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
  Socket.shutdown(asio::socket_base::shutdown_both, ignored);
  Socket.close(ignored);
  Core->forget(this);
}

// ---------------------------------------------------------------------------------------------
// Accepting and stopping

void httpServer::core::accept(const std::shared_ptr<core>& self) {
  if (isStopping()) {
    // Stopped before the first accept: the acceptor was not open yet when it was closed.
    errorCode ignored;
    acceptor.close(ignored);
    return;
  }
  auto c = std::make_shared<connection>(self);
  auto& into = c->socket();
  acceptor.async_accept(into, [self, c = std::move(c)](errorCode ec) mutable {
    self->onAccepted(self, ec, std::move(c));
  });
}

void httpServer::core::onAccepted(const std::shared_ptr<core>& self, errorCode ec,
                                  std::shared_ptr<connection> c) {
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors or memory for a moment, or a connection that died in the queue:
    // wait a little and go on, as the condition passes when connections close.
    const bool passing = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
                         ec == asio::error::try_again || ec == asio::error::interrupted ||
                         ec == asio::error::connection_reset;
    if (!passing) {
      {
        std::lock_guard lock(mu);
        failure = error("accept tcp " + std::string("127.0.0.1: ") + ec.message());
      }
      closeAll();
      return;
    }
    retryPause =
        retryPause.count() == 0 ? kAcceptRetryFirst : std::min(retryPause * 2, kAcceptRetryLast);
    acceptRetry.expires_after(retryPause);
    acceptRetry.async_wait([self](errorCode e) {
      if (!e && self->acceptor.is_open()) self->accept(self);
    });
    return;
  }
  retryPause = std::chrono::milliseconds(0);
  keepFromChildren(c->socket());
  errorCode ignored;
  c->socket().set_option(tcp::no_delay(true), ignored);
  bool admitted = false;
  {
    std::lock_guard lock(mu);
    if (!stopping) {
      conns.emplace(c.get(), c);
      admitted = true;
    }
  }
  if (admitted) asio::post(c->strand(), [c] { c->start(); });
  accept(self);
}

std::vector<std::shared_ptr<connection>> httpServer::core::stop() {
  std::vector<std::shared_ptr<connection>> open;
  std::lock_guard lock(mu);
  stopping = true;
  stoppingNow = true;
  open.reserve(conns.size());
  for (auto& [raw, weak] : conns) {
    if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  return open;
}

void httpServer::core::closeAcceptor() {
  postTo(acceptStrand, [this] {
    errorCode ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
  });
}

void httpServer::core::closeAll() {
  auto open = stop();
  closeAcceptor();
  for (auto& c : open) postTo(c->strand(), [c] { c->closeNow(); });
  std::lock_guard lock(mu);
  keepRunning.reset();
}

void httpServer::core::forget(connection* c) {
  std::lock_guard lock(mu);
  conns.erase(c);
  if (conns.empty()) changed.notify_all();
}

status httpServer::core::serve(listener::state& from, const std::shared_ptr<core>& self) {
  {
    std::lock_guard lock(mu);
    if (stopping) return fail(std::string(kServerClosed));
    if (serving) return fail("http: Server already serving");
    serving = true;
    keepRunning.emplace(io.get_executor());
  }
  auto handle = from.take();
  errorCode ec;
  if (handle) acceptor.assign(tcp::v4(), *handle, ec);
  if (!handle || ec) {
    std::lock_guard lock(mu);
    stopping = true;
    stoppingNow = true;
    keepRunning.reset();
    return fail(handle ? ec.message() : handle.error().Message);
  }
  asio::post(acceptStrand, [self] { self->accept(self); });

  auto run = [this] {
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        // A handler let something escape its barrier; the other connections go on.
      }
    }
  };
  std::vector<std::thread> helpers;
  for (int i = 1; i < ioThreads; ++i) helpers.emplace_back(run);
  run();
  for (auto& t : helpers) t.join();
  {
    std::lock_guard lock(ioMu);
    ioDone = true;
  }
  // Handlers posted just before the I/O threads ended find their connections closed.
  io.restart();
  run();

  std::lock_guard lock(mu);
  if (failure) return std::unexpected(*failure);
  return fail(std::string(kServerClosed));
}

// ---------------------------------------------------------------------------------------------
// The server

httpServer::httpServer(handlerFunc handler, context base, serverSettings settings)
    : Core(std::make_shared<core>(std::move(handler), std::move(base), settings)) {}

httpServer::~httpServer() { close(); }

status httpServer::serve(listener& on) {
  auto self = Core;
  if (!on.State) return fail("accept: no listener");
  return self->serve(*on.State, self);
}

status httpServer::shutdown(steady::time_point deadline) {
  auto open = Core->stop();
  Core->closeAcceptor();
  for (auto& c : open) Core->postTo(c->strand(), [c] { c->closeIfIdle(); });
  open.clear();
  std::unique_lock lock(Core->mu);
  if (!Core->changed.wait_until(lock, deadline, [&] { return Core->conns.empty(); })) {
    return fail("http: shutdown: deadline exceeded");
  }
  Core->keepRunning.reset();
  return {};
}

void httpServer::close() {
  Core->closeAll();
  std::unique_lock lock(Core->mu);
  Core->changed.wait_for(lock, kCloseWait, [&] { return Core->conns.empty(); });
}

std::size_t httpServer::connections() const {
  std::lock_guard lock(Core->mu);
  return Core->conns.size();
}

}  // namespace glimro::web
