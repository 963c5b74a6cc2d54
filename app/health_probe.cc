#include "app/health_probe.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <optional>
#include <string_view>

namespace glimro::app {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The only host the probe talks to.
constexpr std::string_view kLoopbackScheme = "http://127.0.0.1:";
// A response header larger than this is not an answer of this program.
constexpr std::size_t kMaxHeader = 16 * 1024;

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class progress { needMore, complete, malformed };

// Reads the first maxBody bytes of a chunked body; complete at the last chunk or once
// maxBody bytes are in.
progress dechunk(std::string_view in, std::size_t maxBody, std::string& out) {
  out.clear();
  for (;;) {
    auto eol = in.find("\r\n");
    if (eol == std::string_view::npos) return progress::needMore;
    std::string_view line = in.substr(0, eol);
    line = line.substr(0, line.find(';'));  // chunk extensions
    line = trimOWS(line);
    std::size_t size = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (ec != std::errc() || end != line.data() + line.size() || line.empty()) {
      return progress::malformed;
    }
    if (size == 0) return progress::complete;
    in.remove_prefix(eol + 2);
    std::size_t take = std::min(size, in.size());
    out.append(in.substr(0, take));
    if (out.size() >= maxBody) {
      out.resize(maxBody);
      return progress::complete;
    }
    if (in.size() < size + 2) return progress::needMore;
    if (in.substr(size, 2) != "\r\n") return progress::malformed;
    in.remove_prefix(size + 2);
  }
}

// Parses what has arrived so far; atEnd when the peer has closed the connection.
progress parseResponse(std::string_view in, std::size_t maxBody, bool atEnd, probeAnswer& answer) {
  auto headerEnd = in.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos) {
    return in.size() > kMaxHeader || atEnd ? progress::malformed : progress::needMore;
  }
  std::string_view head = in.substr(0, headerEnd);
  std::string_view body = in.substr(headerEnd + 4);

  auto lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
    return progress::malformed;
  }
  int status = 0;
  auto code = statusLine.substr(9, 3);
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  if (ec != std::errc() || end != code.data() + code.size() || status < 100) {
    return progress::malformed;
  }
  answer.Status = status;

  bool chunked = false;
  std::optional<std::size_t> length;
  std::string_view fields = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
  while (!fields.empty()) {
    auto eol = fields.find("\r\n");
    std::string_view field = fields.substr(0, eol);
    fields = eol == std::string_view::npos ? "" : fields.substr(eol + 2);
    auto colon = field.find(':');
    if (colon == std::string_view::npos) return progress::malformed;
    std::string_view name = field.substr(0, colon);
    std::string_view value = trimOWS(field.substr(colon + 1));
    if (equalFold(name, "Transfer-Encoding")) {
      chunked = value.size() >= 7 && equalFold(value.substr(value.size() - 7), "chunked");
    } else if (equalFold(name, "Content-Length")) {
      std::size_t n = 0;
      auto [e, err] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (err != std::errc() || e != value.data() + value.size()) return progress::malformed;
      length = n;
    }
  }

  if (status < 200 || status == 204 || status == 304) {
    answer.Body.clear();
    return progress::complete;
  }
  if (chunked) {
    progress p = dechunk(body, maxBody, answer.Body);
    // A body cut short still gives its first bytes; the caller decides what they are worth.
    return p == progress::needMore && atEnd ? progress::complete : p;
  }
  std::size_t want = std::min(length.value_or(maxBody), maxBody);
  answer.Body.assign(body.substr(0, std::min(want, body.size())));
  return body.size() >= want || atEnd ? progress::complete : progress::needMore;
}

// One exchange on one socket, driven by the io_context of probeGet.
struct exchange {
  tcp::socket Socket;
  std::string Request;
  std::size_t MaxBody;
  std::array<char, 2048> Buffer{};
  std::string In;
  probeAnswer Answer;
  std::optional<result<probeAnswer>> Outcome;

  exchange(asio::io_context& io, std::string request, std::size_t maxBody)
      : Socket(io), Request(std::move(request)), MaxBody(maxBody) {}

  void finish(result<probeAnswer> r) {
    Outcome = std::move(r);
    boost::system::error_code ignored;
    Socket.close(ignored);
  }

  void start(const tcp::endpoint& peer) {
    Socket.async_connect(peer, [this](const boost::system::error_code& ec) {
      if (ec) return finish(fail(ec.message()));
      asio::async_write(Socket, asio::buffer(Request),
                        [this](const boost::system::error_code& wec, std::size_t) {
                          if (wec) return finish(fail(wec.message()));
                          read();
                        });
    });
  }

  void read() {
    Socket.async_read_some(asio::buffer(Buffer),
                           [this](const boost::system::error_code& ec, std::size_t n) {
                             bool atEnd = ec == asio::error::eof;
                             if (ec && !atEnd) return finish(fail(ec.message()));
                             In.append(Buffer.data(), n);
                             switch (parseResponse(In, MaxBody, atEnd, Answer)) {
                               case progress::complete:
                                 return finish(std::move(Answer));
                               case progress::malformed:
                                 return finish(fail("malformed HTTP response"));
                               case progress::needMore:
                                 return read();
                             }
                           });
  }
};

}  // namespace

result<probeAnswer> probeGet(const std::string& url, std::chrono::milliseconds limit,
                             std::size_t maxBody) {
  if (!url.starts_with(kLoopbackScheme)) return fail("not a loopback URL");
  std::string_view rest = std::string_view(url).substr(kLoopbackScheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return fail("not a loopback URL");
  unsigned port = 0;
  auto portText = rest.substr(0, slash);
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) {
    return fail("invalid port");
  }
  std::string target(rest.substr(slash));
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::string(portText) +
                        "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";

  try {
    asio::io_context io(1);
    exchange ex(io, std::move(request), maxBody);
    ex.start(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
    io.run_for(limit);
    if (!ex.Outcome) {
      // The time limit covers connecting, sending and reading alike.
      boost::system::error_code ignored;
      ex.Socket.close(ignored);
      return fail("health probe timed out");
    }
    return std::move(*ex.Outcome);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace glimro::app
