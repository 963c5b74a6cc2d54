// The WinHTTP client behind download_client.h. One asynchronous session serves the whole
// program, so WinHTTP keeps connections and TLS sessions between calls and gives calls that
// run at the same time a connection each. Every call opens its own requests, one per hop of
// its redirects, and waits for each step on its own thread; closing the request ends
// whatever step is in flight, which is how the time limit and the end of the caller's
// context stop an exchange at once.
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <boost/url.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sheet/download/body_decoder.h"
#include "sheet/download/download_client.h"
#include "sheet/download/download_winhttp_call.h"
#include "sheet/download/download_winhttp_text.h"

namespace glimro::sheet {
namespace {

using namespace winhttp;

// A redirect's own body is read (and dropped) up to this much so that its connection can
// serve the next request; a longer one closes the connection instead.
constexpr std::size_t kRedirectBodyBytes = 64 * 1024;
// Further tries of one GET after it failed on a kept connection before any answer.
constexpr int kStaleTries = 3;

// The program's session, opened on first use: the system's automatic proxy settings where
// the system knows them (Windows 8.1 on), else its configured proxy. Requests that trust an
// extra root (tests only) have a session of their own, so that a connection whose server
// passed only that root's check is never handed to a request that trusts the system alone:
// WinHTTP does not check a kept connection's certificate again.
HINTERNET session(bool trustsExtraRoot) {
  static std::mutex mu;
  static HINTERNET shared[2] = {nullptr, nullptr};
  std::lock_guard lock(mu);
  HINTERNET& s = shared[trustsExtraRoot ? 1 : 0];
  if (s == nullptr) {
    s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  if (s == nullptr) {
    s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  return s;
}

// Set once a request has trusted an extra root (tests only): from then on, connections
// that passed only that root's check may be kept by WinHTTP, and every request checks its
// server itself.
std::atomic<bool> extraRootUsed{false};

// Where one hop goes.
struct target {
  std::wstring Host;
  INTERNET_PORT Port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring Object;  // path and query
};

std::optional<target> httpsTarget(const boost::urls::url_view& url) {
  if (url.scheme_id() != boost::urls::scheme::https || !url.has_authority()) return std::nullopt;
  target t;
  t.Host = wide(url.host_address());
  if (t.Host.empty()) return std::nullopt;
  if (url.has_port() && !url.port().empty()) {
    const auto port = url.port_number();
    if (port == 0) return std::nullopt;
    t.Port = port;
  }
  std::string object = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) {
    object += '?';
    object += url.encoded_query();
  }
  t.Object = wide(object);
  return t;
}

struct connectionCloser {
  void operator()(void* connection) const { WinHttpCloseHandle(connection); }
};

// The ways one hop ends.
struct hopResult {
  enum class kind { failed, redirect, status, body, bodyFailed } Kind = kind::failed;
  int Status = 0;
  std::string Location;  // for a redirect, as sent
  // Failed on a kept connection before any answer: the server may have closed it just as
  // the request went out, and the same GET may go again on another connection.
  bool Stale = false;
};

class exchange {
 public:
  exchange(const downloadRequest& request, std::shared_ptr<const extraRoot> trust,
           steadyClock::time_point deadline)
      : Request(request), Trust(std::move(trust)), Deadline(deadline) {}

  std::shared_ptr<call> Call = std::make_shared<call>();
  std::string Body;

  // Sends the GET of one hop and takes its answer: the status, and for 200 the body.
  hopResult run(const target& where, bool lastHop) {
    hopResult out;
    std::unique_ptr<void, connectionCloser> connection(
        WinHttpConnect(session(Trust != nullptr), where.Host.c_str(), where.Port, 0));
    if (connection == nullptr) return out;
    HINTERNET request =
        WinHttpOpenRequest(connection.get(), L"GET", where.Object.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (request == nullptr) return out;
    call& c = *Call;
    const int hop = [&] {
      std::lock_guard lock(c.Mu);
      c.Request = request;
      c.Verified = false;
      c.Opened = false;
      return c.Hop;
    }();
    auto* tie = new requestTie{Call, hop, Trust, Trust == nullptr && extraRootUsed, where.Host};
    if (!prepare(request, tie)) {
      closeRequest(c, hop);
      return out;
    }
    struct closer {
      call& C;
      int Hop;
      ~closer() { closeRequest(C, Hop); }
    } closeAtEnd{c, hop};

    const step sent = runStep(c, Deadline, [&] {
      return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                0, 0, reinterpret_cast<DWORD_PTR>(tie)) != FALSE;
    });
    if (sent != step::done) {
      out.Stale = sent == step::failed && stale(*tie);
      return out;
    }
    if (tie->checks() && !verified() && !tie->accepts(request)) return out;
    const step answered =
        runStep(c, Deadline, [&] { return WinHttpReceiveResponse(request, nullptr) != FALSE; });
    if (answered != step::done) {
      out.Stale = answered == step::failed && stale(*tie);
      return out;
    }
    const auto status = numberHeader(request, WINHTTP_QUERY_STATUS_CODE);
    if (!status) return out;
    out.Status = static_cast<int>(*status);
    const auto location = header(request, WINHTTP_QUERY_LOCATION);
    if (out.Status >= 300 && out.Status < 400 && location && !location->empty()) {
      out.Kind = hopResult::kind::redirect;
      out.Location = narrow(*location);
      // A redirect that is still followed leaves its connection for the next request.
      if (!lastHop) drain(request, tie);
      return out;
    }
    out.Kind = hopResult::kind::status;
    if (out.Status != 200) return out;  // the body of a refused answer is never read
    out.Kind = readBody(request, tie) ? hopResult::kind::body : hopResult::kind::bodyFailed;
    return out;
  }

 private:
  bool verified() {
    std::lock_guard lock(Call->Mu);
    return Call->Verified;
  }

  // Whether a failed request ran on a kept connection (it opened none) that no check of
  // ours refused.
  bool stale(const requestTie& tie) {
    std::lock_guard lock(Call->Mu);
    return !Call->Opened && !(tie.checks() && !Call->Verified);
  }

  // Ties the request to the call and sets it up; on failure the tie is freed here.
  bool prepare(HINTERNET request, requestTie* tie) {
    const DWORD notifications =
        WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
        WINHTTP_CALLBACK_STATUS_SENDING_REQUEST | WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER;
    if (WinHttpSetStatusCallback(request, &onStatus, notifications, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      delete tie;
      return false;
    }
    DWORD_PTR value = reinterpret_cast<DWORD_PTR>(tie);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) {
      delete tie;
      return false;
    }
    // From here on the tie belongs to the request handle.
    bool ok = true;
    // Redirects are followed here, to count them and keep every hop on https; cookies are
    // never kept, so that calls share nothing but connections.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    ok =
        ok && WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    // Compressed transfer is undone by WinHTTP where the system can (Windows 8.1 on), and
    // here where it cannot.
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
    SelfDecoding = !WinHttpSetOption(request, WINHTTP_OPTION_DECOMPRESSION, &decompression,
                                     sizeof decompression);
    if (SelfDecoding) {
      const std::wstring line = L"Accept-Encoding: gzip, deflate";
      ok = ok && WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    // WinHTTP's own per-step limits never cut in before the exchange's deadline does.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        Deadline - steadyClock::now() + std::chrono::seconds(1));
    const int limit = static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7fffffff));
    ok = ok && WinHttpSetTimeouts(request, limit, limit, limit, limit);
    if (Trust != nullptr) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ok = ok && WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    if (!Request.UserAgent.empty()) {
      const std::wstring line = L"User-Agent: " + wide(Request.UserAgent);
      ok = ok && WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    return ok;
  }

  // Reads one chunk of at most `most` bytes; nullopt when the read failed or was stopped.
  std::optional<DWORD> read(HINTERNET request, requestTie* tie, DWORD most) {
    call& c = *Call;
    if (runStep(c, Deadline, [&] {
          return WinHttpReadData(request, tie->Chunk.data(), most, nullptr) != FALSE;
        }) != step::done) {
      return std::nullopt;
    }
    std::lock_guard lock(c.Mu);
    return c.BytesRead;
  }

  void drain(HINTERNET request, requestTie* tie) {
    std::size_t total = 0;
    while (total <= kRedirectBodyBytes) {
      const auto got = read(request, tie, kChunkBytes);
      if (!got || *got == 0) return;
      total += *got;
    }
  }

  // Reads the body to its end or to the cap; false when it broke off.
  bool readBody(HINTERNET request, requestTie* tie) {
    const std::size_t cap = Request.MaxBodyBytes;
    const auto announced = numberHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    const auto encoding = header(request, WINHTTP_QUERY_CONTENT_ENCODING);
    std::optional<bodyDecoder> decoder;
    if (SelfDecoding && encoding && bodyDecoder::decodes(narrow(*encoding))) {
      decoder.emplace();
    }
    std::uint64_t received = 0;  // bytes as they came over the wire
    while (Body.size() < cap) {
      const DWORD most = static_cast<DWORD>(
          decoder ? kChunkBytes : std::min<std::size_t>(kChunkBytes, cap - Body.size()));
      const auto got = read(request, tie, most);
      if (!got) return false;
      if (*got == 0) {
        // An end before the announced length, or inside the encoded stream, is a broken
        // transfer. The length is that of the bytes received unless WinHTTP decoded them.
        if (decoder && !decoder->ended()) return false;
        const bool decodedByWinHttp = encoding.has_value() && !SelfDecoding;
        return decodedByWinHttp || !announced || received >= *announced;
      }
      received += *got;
      const std::string_view chunk(tie->Chunk.data(), *got);
      if (decoder) {
        if (!decoder->feed(chunk, Body, cap)) return false;
        if (Request.OnBody) Request.OnBody(Body);
        continue;
      }
      const std::size_t needed = Body.size() + chunk.size();
      if (Body.capacity() < needed) {
        // Grow by doubling, but never past the cap.
        Body.reserve(std::min(std::max(needed, 2 * Body.capacity()), cap));
      }
      Body.append(chunk);
      if (Request.OnBody) Request.OnBody(Body);
    }
    return true;
  }

  const downloadRequest& Request;
  std::shared_ptr<const extraRoot> Trust;
  bool SelfDecoding = false;  // this system's WinHTTP cannot undo compression
  steadyClock::time_point Deadline;
};

// The extra root given as PEM text, loaded once while the calls keep giving the same text,
// so that it remembers the servers it has accepted. Never destroyed, like the sessions.
std::shared_ptr<const extraRoot> extraRootFor(const std::string& pem) {
  struct loaded {
    std::mutex Mu;
    std::string PEM;                        // guarded by Mu
    std::shared_ptr<const extraRoot> Root;  // guarded by Mu
  };
  static loaded* const last = new loaded;
  std::lock_guard lock(last->Mu);
  if (last->Root == nullptr || last->PEM != pem) {
    auto fresh = extraRoot::load(pem);
    if (fresh == nullptr) return nullptr;
    last->PEM = pem;
    last->Root = std::move(fresh);
  }
  return last->Root;
}

}  // namespace

downloadOutcome httpsGet(const context& ctx, const downloadRequest& request) {
  using kind = downloadOutcome::kind;
  const auto deadline = steadyClock::now() + request.TimeLimit;
  std::shared_ptr<const extraRoot> trust;
  if (!request.ExtraTrustedRootPEM.empty()) {
    trust = extraRootFor(request.ExtraTrustedRootPEM);
    if (trust == nullptr) return {};
    extraRootUsed = true;
  }

  exchange x(request, trust, deadline);
  std::shared_ptr<call> c = x.Call;
  context::subscription subscription = ctx.onDone([c] {
    {
      std::lock_guard lock(c->Mu);
      c->Ended = true;
    }
    c->Changed.notify_all();
  });

  auto url = boost::urls::parse_uri(request.URL);
  if (!url) return {};
  boost::urls::url current = *url;
  long redirects = 0;
  int staleTries = 0;
  for (;;) {
    const auto where = httpsTarget(current);
    if (!where) return {};
    const hopResult hop = x.run(*where, redirects == request.MaxRedirects);
    {
      std::lock_guard lock(c->Mu);
      ++c->Hop;
    }
    switch (hop.Kind) {
      case hopResult::kind::failed:
        // Kept connections that the server has closed meanwhile cost a try each, a few at
        // most: WinHTTP (Wine's at least) does not send the request again by itself.
        if (hop.Stale && ++staleTries <= kStaleTries) continue;
        return {};
      case hopResult::kind::redirect: {
        if (redirects == request.MaxRedirects) return {};
        auto reference = boost::urls::parse_uri_reference(hop.Location);
        if (!reference) return {};
        boost::urls::url next;
        if (!boost::urls::resolve(current, *reference, next)) return {};
        next.remove_fragment();
        current = std::move(next);
        ++redirects;
        continue;
      }
      case hopResult::kind::status:
      case hopResult::kind::body:
      case hopResult::kind::bodyFailed: {
        downloadOutcome out;
        out.Kind = hop.Kind == hopResult::kind::bodyFailed ? kind::bodyFailed : kind::response;
        out.Status = hop.Status;
        if (hop.Kind == hopResult::kind::body) out.Body = std::move(x.Body);
        return out;
      }
    }
  }
}

}  // namespace glimro::sheet
