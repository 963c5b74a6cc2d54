// One accepted connection of the local server: reads requests with their time limits and
// size limits, hands them to the handler, runs work aside, writes answers and open streams,
// and notices when the peer goes away. Included by the server's own files only. Its methods
// run on its strand. A request takes one path: readHeader → onHeader → admit → (startBody →
// readBody → onBody) → handle → carryOut → answer (or runWork → answer, or openStream).
// connection.cc: time limits, the peer, the next request, the close; connection_read.cc: the
// header, its admission and the body; connection_handle.cc: the handler, work on a worker,
// the answer; connection_stream.cc: open streams.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "web/http/server_core.h"

namespace glimro::web {

// A connection's socket and timer run on a strand of the io_context, so that its handlers
// never overlap; concrete types spare the type-erased executor on every operation.
using socketType = asio::basic_stream_socket<tcp, strandType>;
using steady = std::chrono::steady_clock;
using timerType = asio::basic_waitable_timer<steady, asio::wait_traits<steady>, strandType>;

class connection : public std::enable_shared_from_this<connection> {
 public:
  explicit connection(std::shared_ptr<httpServer::core> core)
      : Core(std::move(core)),
        Socket(asio::make_strand(Core->IO)),
        Strand(Socket.get_executor()),
        Timer(Strand),
        Buffer(bufferLimit(Core->Settings)) {}

  // What a connection buffers of its input at most: a whole header, or a body with what
  // frames it (chunk sizes and extensions, trailers). Input beyond it is refused or dropped.
  static std::size_t bufferLimit(const serverSettings& s) { return s.MaxHeaderBytes + kMaxBody; }

  ~connection() {
    finishStream();
    if (Phase != phase::closed) Core->forget(this);
  }

  const strandType& strand() const { return Strand; }
  socketType& socket() { return Socket; }

  void start() {
    Phase = phase::header;
    arm(Core->Settings.ReadHeaderTimeout);
    readHeader();
  }

  // Closes the connection unless a request is under way on it (graceful shutdown).
  void closeIfIdle() {
    if (Phase == phase::idle || (Phase == phase::header && Buffer.size() == 0)) closeNow();
  }

  void closeNow();

 private:
  enum class phase { header, body, working, writing, streaming, idle, lingering, closed };

  // connection.cc
  void arm(std::chrono::milliseconds limit);
  void waitFor(steady::time_point at);
  void onTimeout();
  void watchPeer();
  void onPeer(errorCode ec, std::size_t n);
  void nextRequest();
  void linger();
  void drain();

  // connection_read.cc
  void readHeader();
  void onHeader(errorCode ec);
  // Judges the request just read on its head: the server's own admission, then the
  // handler's. A refused request is answered; an admitted one has its body read.
  void admit();
  // Answers a request without handling it: the one way the server and the handler's Admit
  // refuse. The connection goes on only when the refused request was whole, its body
  // included, and its head asked to keep the connection.
  void refuse(httpResponse refusal);
  // Reads the body of an admitted request under kMaxBody (none of a GET or HEAD), then
  // calls handle.
  void startBody();
  void readBody();
  // Parses the bytes already buffered until `ready` holds, as the asynchronous read would
  // first do, but without a round through the I/O threads. False when more bytes are needed;
  // true when `ready` holds or the parser failed (then with `ec` set).
  bool parseBuffered(bool (http::request_parser<http::string_body>::*ready)() const, errorCode& ec);
  void onBody(errorCode ec);

  // Runs fn (the handler's Admit or Handle, or a reply's work on a worker); whatever it
  // throws becomes the 500 answer. Any thread.
  template <typename Fn>
  std::invoke_result_t<Fn> barrier(Fn&& fn) const;

  // connection_handle.cc
  // Hands the admitted request, its body read, to the handler.
  void handle();
  void carryOut(reply& r);
  void runWork(std::function<httpResponse()> work, std::function<void()> afterSent);
  // The write limit came while the work was still queued: answers that the program is busy.
  void answerLate();
  void answer(httpResponse response, std::function<void()> afterSent);
  void onAnswered(errorCode ec, std::function<void()> afterSent);

  // connection_stream.cc
  void openStream(reply& r);
  void writeChunk(std::string_view data);
  void onTick(errorCode ec);
  void awaitTick();
  void endStream();
  void finishStream();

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
  std::string Out;      // what is being written: an answer's head, or a stream's chunk
  std::string OutBody;  // the body of the answer being written, sent from here after its head
  phase Phase = phase::header;
  bool HeadOnly = false;  // HEAD request: the answer has no body
  // The connection serves another request after this one; taken from the head once the
  // server has admitted it.
  bool KeepAlive = false;
  bool Http10 = false;       // the peer speaks HTTP/1.0: no chunked framing
  bool ReadPending = false;  // a read that watches for the peer going away is outstanding
  bool PeerGone = false;
  // Input that no longer fits the buffer while a reply runs is read and dropped, so that the
  // peer's going away is still noticed; the connection then ends after the answer.
  bool Discarding = false;
  std::size_t Drained = 0;  // bytes read and dropped while lingering
  // Set by whoever takes the queued work first: a worker that runs it, or the write limit
  // that answers for it.
  std::shared_ptr<std::atomic<bool>> WorkTaken;
  // The open stream, if any; OnEnd runs once through finishStream.
  std::optional<eventStream> Stream;
  bool StreamWriting = false;
  bool StreamStarted = false;
  context::subscription ContextEnd;
  std::array<char, 512> Scratch{};
};

template <typename Fn>
std::invoke_result_t<Fn> connection::barrier(Fn&& fn) const {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    // Whatever it was, this request is answered and the server goes on.
    httpResponse failed;
    writeError(failed, 500, kInternalError);
    if constexpr (std::is_same_v<std::invoke_result_t<Fn>, reply>) {
      reply r;
      r.Response = std::move(failed);
      return r;
    } else {
      return std::invoke_result_t<Fn>(std::move(failed));
    }
  }
}

}  // namespace glimro::web
