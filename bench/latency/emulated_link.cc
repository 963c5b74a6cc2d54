// The latency benchmark's far side: the spreadsheet service's two hosts and the emulated
// home connection in front of them, in one process that adds as little time of its own as
// it can, so that what the benchmark times beyond the link's ideal is the program's.
//
//   emulated_link CERT KEY WORKBOOK EXPORT_PATH CONTENT_HOST DELAY_MS RATE_MBIT HANDSHAKE TRACE
//
// The service: two HTTPS hosts on loopback, with CERT and KEY. The export host answers
// EXPORT_PATH (any query) with a redirect to https://CONTENT_HOST:<the content host's relay
// port>/content, the content host answers /content with WORKBOOK's bytes, and any other path
// with 404. Requests with a body are refused by closing the connection; "Connection: close"
// (or an HTTP/1.0 request without keep-alive) closes it after the answer.
//
// The link: one listener on 127.0.0.1 per host, which forwards each connection's bytes both
// ways. Every piece of data passes a wire of RATE_MBIT Mbit/s, on which pieces queue behind
// each other, and is then held DELAY_MS in its direction on its own (a piece waits its own
// delay, not the sum of those before it). With HANDSHAKE 1, a connection's first bytes
// from the client wait one round trip more, as a real link's TCP handshake would hold them.
// Each direction of a connection has a thread that reads and stamps each piece as it comes,
// and a thread that sleeps until just before the piece is due, waits out the rest awake and
// hands it on. Every socket has Nagle's algorithm off.
//
// Prints one JSON line once ready: the relay's two ports, export host first. Ends when stdin
// closes, printing one more JSON line: {"pieces", "late_ms_mean", "late_ms_max" (how late the
// pieces were handed on: the emulation's own error), "accepted" (connections each host took,
// export host first)}. TRACE receives every piece as JSON: a list of [connection, host index,
// "up"/"down", bytes, read, due, sent], times in seconds of the monotonic clock (Python's
// time.monotonic()), bytes 0 for a direction's end, connections numbered from 1 in the order
// the relay accepted them.
#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using monotonic = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as Python's time.monotonic()
using seconds = std::chrono::duration<double>;

// Most bytes taken in at once: at 20 Mbit/s, about 6.5 ms on the wire.
constexpr std::size_t kPieceBytes = 16 * 1024;
// How long before a piece is due its thread wakes to wait out the rest awake: a sleeping
// thread wakes a little late.
constexpr auto kWakeEarly = std::chrono::microseconds(300);
// Most header bytes the service reads of one request.
constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;

struct piece {
  int Connection;
  int Host;
  const char* Way;
  std::size_t Bytes;
  double Read, Due, Sent;
};

std::mutex TraceLock;
std::vector<piece> Pieces;  // guarded by TraceLock
std::atomic<int> RelayAccepted{0};
std::atomic<int> HostAccepted[2];

asio::io_context Io;  // no loop runs: every socket here is used synchronously

double stamp(monotonic::time_point t) { return seconds(t.time_since_epoch()).count(); }

void noDelay(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

// The answer to each path, header and body, made once.
struct answers {
  std::string ExportPath;
  std::string Redirect, Workbook, Missing;

  const std::string& to(std::string_view path) const {
    if (path == ExportPath) return Redirect;
    if (path == "/content") return Workbook;
    return Missing;
  }
};

std::string answer(std::string_view status, std::string_view extra, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(extra) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// One TLS connection to a host of the service: answers its requests in turn.
void serve(tcp::socket socket, asio::ssl::context& tls, const answers& made) {
  noDelay(socket);
  asio::ssl::stream<tcp::socket&> stream(socket, tls);
  boost::system::error_code error;
  stream.handshake(asio::ssl::stream_base::server, error);
  beast::flat_buffer buffer;
  while (!error) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    http::read_header(stream, buffer, parser, error);
    const auto& request = parser.get();
    if (error || !parser.is_done()) return;  // the service takes GETs only: no body
    const std::string_view target = request.target();
    asio::write(stream, asio::buffer(made.to(target.substr(0, target.find('?')))), error);
    if (!request.keep_alive()) return;
  }
}

// One direction of a relayed connection: source's bytes to sink through the link. No piece
// enters the wire before notBefore.
void forward(tcp::socket& source, tcp::socket& sink, monotonic::duration delay,
             double bitsPerSecond, monotonic::time_point notBefore, piece record) {
  struct due {
    monotonic::time_point Read, Due;
    std::string Data;
  };
  std::mutex lock;
  std::condition_variable ready;
  std::deque<due> queue;  // guarded by lock

  std::thread sender([&] {
    for (;;) {
      due next;
      {
        std::unique_lock hold(lock);
        ready.wait(hold, [&] { return !queue.empty(); });
        next = std::move(queue.front());
        queue.pop_front();
      }
      std::this_thread::sleep_until(next.Due - kWakeEarly);
      monotonic::time_point sent;
      while ((sent = monotonic::now()) < next.Due) {
      }
      piece p = record;
      p.Bytes = next.Data.size();
      p.Read = stamp(next.Read);
      p.Due = stamp(next.Due);
      p.Sent = stamp(sent);
      {
        std::lock_guard hold(TraceLock);
        Pieces.push_back(p);
      }
      boost::system::error_code error;
      if (next.Data.empty()) {
        sink.shutdown(tcp::socket::shutdown_send, error);
        return;
      }
      asio::write(sink, asio::buffer(next.Data), error);
      if (error) return;
    }
  });

  monotonic::time_point wireFree = notBefore;  // when the wire has sent every piece so far
  char buffer[kPieceBytes];
  for (;;) {
    boost::system::error_code error;
    std::size_t n = source.read_some(asio::buffer(buffer), error);
    if (error) n = 0;
    monotonic::time_point now = monotonic::now();
    wireFree = std::max(now, wireFree) + std::chrono::duration_cast<monotonic::duration>(
                                             seconds(static_cast<double>(n) * 8 / bitsPerSecond));
    {
      std::lock_guard hold(lock);
      queue.push_back({now, wireFree + delay, std::string(buffer, n)});
    }
    ready.notify_one();
    if (n == 0) break;
  }
  sender.join();
}

// One connection through the link to the host listening on target.
void carry(tcp::socket client, unsigned short target, int host, monotonic::duration delay,
           double bitsPerSecond, bool handshake) {
  // The handshake's round trip: SYN out and SYN-ACK back before the client's first byte.
  monotonic::time_point notBefore = monotonic::now() + (handshake ? 2 * delay : delay * 0);
  int number = ++RelayAccepted;
  tcp::socket server(Io);
  boost::system::error_code error;
  server.connect({asio::ip::address_v4::loopback(), target}, error);
  if (error) return;
  noDelay(client);
  noDelay(server);
  std::thread down(forward, std::ref(server), std::ref(client), delay, bitsPerSecond,
                   monotonic::time_point(), piece{number, host, "down", 0, 0, 0, 0});
  forward(client, server, delay, bitsPerSecond, notBefore, piece{number, host, "up", 0, 0, 0, 0});
  down.join();
}

// Accepts connections on listener for ever, each on a thread of its own.
template <typename handle>
void acceptAll(tcp::acceptor& listener, handle each) {
  std::thread([&listener, each] {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket = listener.accept(error);
      if (error) continue;
      std::thread(each, std::move(socket)).detach();
    }
  }).detach();
}

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: emulated_link CERT KEY WORKBOOK EXPORT_PATH CONTENT_HOST DELAY_MS "
                 "RATE_MBIT HANDSHAKE TRACE\n");
    return 2;
  }
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(argv[1]);
  tls.use_private_key_file(argv[2], asio::ssl::context::pem);
  const std::string workbook = readFile(argv[3]);
  const std::string contentHost = argv[5];
  const auto delay = std::chrono::duration_cast<monotonic::duration>(
      std::chrono::duration<double, std::milli>(std::stod(argv[6])));
  const double bitsPerSecond = std::stod(argv[7]) * 1e6;
  const bool handshake = std::string_view(argv[8]) == "1";
  const char* tracePath = argv[9];

  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  tcp::acceptor hosts[2] = {{Io, loopback}, {Io, loopback}};
  tcp::acceptor relays[2] = {{Io, loopback}, {Io, loopback}};
  answers made;
  made.ExportPath = argv[4];
  made.Redirect = answer("302 Found",
                         "Location: https://" + contentHost + ":" +
                             std::to_string(relays[1].local_endpoint().port()) + "/content\r\n",
                         "");
  made.Workbook =
      answer("200 OK",
             "Content-Type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet\r\n",
             workbook);
  made.Missing = answer("404 Not Found", "", "no such route");

  for (int host = 0; host < 2; ++host) {
    acceptAll(hosts[host], [&tls, &made, host](tcp::socket socket) {
      ++HostAccepted[host];
      serve(std::move(socket), tls, made);
    });
    unsigned short target = hosts[host].local_endpoint().port();
    acceptAll(relays[host], [=](tcp::socket client) {
      carry(std::move(client), target, host, delay, bitsPerSecond, handshake);
    });
  }
  std::printf("[%u, %u]\n", relays[0].local_endpoint().port(), relays[1].local_endpoint().port());
  std::fflush(stdout);

  std::cin.ignore(std::numeric_limits<std::streamsize>::max());
  std::vector<piece> done;
  {
    std::lock_guard hold(TraceLock);
    done = Pieces;
  }
  double lateSum = 0, lateMax = 0;
  std::ofstream trace(tracePath);
  trace.precision(17);
  trace << "[";
  for (std::size_t i = 0; i < done.size(); ++i) {
    const piece& p = done[i];
    lateSum += p.Sent - p.Due;
    lateMax = std::max(lateMax, p.Sent - p.Due);
    trace << (i ? ", " : "") << "[" << p.Connection << ", " << p.Host << ", \"" << p.Way << "\", "
          << p.Bytes << ", " << p.Read << ", " << p.Due << ", " << p.Sent << "]";
  }
  trace << "]\n";
  trace.close();
  std::printf(
      "{\"pieces\": %zu, \"late_ms_mean\": %.4f, \"late_ms_max\": %.4f, \"accepted\": [%d, "
      "%d]}\n",
      done.size(), done.empty() ? 0.0 : 1000 * lateSum / static_cast<double>(done.size()),
      1000 * lateMax, HostAccepted[0].load(), HostAccepted[1].load());
  std::fflush(stdout);
  std::_Exit(0);  // the connections' threads end with the process
}
