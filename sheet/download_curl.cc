// The libcurl client behind download_client.h: one easy handle per call, driven by a multi
// handle of its own so that the end of the caller's context wakes the wait at once.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sheet/download_client.h"

namespace glimro::sheet {
namespace {

// Longest single wait for socket activity; the context's wake-up and curl's own timers cut it.
constexpr int kPollMilliseconds = 1000;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state that curl's callbacks fill during one transfer.
struct transfer {
  CURL* Easy = nullptr;
  std::size_t MaxBodyBytes = 0;
  std::string Body;
  bool Capped = false;    // the write callback stopped the transfer at the cap
  bool Location = false;  // the current header block carries a Location header
  bool Final = false;     // the headers of the final response are complete
  bool Refused = false;   // the header callback stopped the transfer at a non-200 status
  long Status = 0;        // the final status once Final is set
};

// Whether text begins with prefix (written in lower case), ignoring ASCII letter case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
  }
  return true;
}

// Sees every header line of every response (redirects included). A block ends with an empty
// line; a block is final unless it is informational or a redirect that curl will follow.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t.Final = false;
    t.Location = false;
  } else if (startsWithNoCase(line, "location:")) {
    t.Location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.Easy, CURLINFO_RESPONSE_CODE, &code);
    const bool redirect = code >= 300 && code < 400 && t.Location;
    if (code >= 200 && !redirect && !t.Final) {
      t.Final = true;
      t.Status = code;
      if (code != 200) {
        // The body of a refused answer is never read: stop here.
        t.Refused = true;
        return 0;
      }
    }
  }
  return length;
}

// Keeps decoded body bytes up to the cap, then stops the transfer: what was read by then
// counts as the whole body.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  const std::size_t length = size * count;
  const std::size_t room = t.MaxBodyBytes - t.Body.size();
  const std::size_t take = std::min(length, room);
  const std::size_t needed = t.Body.size() + take;
  if (t.Body.capacity() < needed) {
    // Grow by doubling, but never past the cap, so a capped body never holds twice its size.
    t.Body.reserve(std::min(std::max(needed, 2 * t.Body.capacity()), t.MaxBodyBytes));
  }
  t.Body.append(data, take);
  if (length > 0 && t.Body.size() >= t.MaxBodyBytes) {
    t.Capped = true;
    return 0;
  }
  return length;
}

// Lets the context's callback wake the poll from another thread, and nothing after the
// multi handle is gone: the callback may still be running when the subscription ends.
struct waker {
  std::mutex Mu;
  CURLM* Multi = nullptr;  // guarded by Mu
  void wake() {
    std::lock_guard lock(Mu);
    if (Multi != nullptr) curl_multi_wakeup(Multi);
  }
  void detach() {
    std::lock_guard lock(Mu);
    Multi = nullptr;
  }
};

struct easyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct multiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

bool configure(CURL* easy, const downloadRequest& request, transfer& t) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.URL.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_USERAGENT, request.UserAgent.c_str());
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.TimeLimit.count()));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, request.MaxRedirects);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can undo; the body comes decoded
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  // A proxy's CONNECT answer is no answer of the service: keep it out of the header callback.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, &t);
  if (!request.ExtraTrustedRootPEM.empty()) {
    // The given root stands alone, as it does for every backend: no store of the system.
    curl_blob root{const_cast<char*>(request.ExtraTrustedRootPEM.data()),
                   request.ExtraTrustedRootPEM.size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &root);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  return ok;
}

downloadOutcome classify(CURLcode code, bool cancelled, transfer& t) {
  using kind = downloadOutcome::kind;
  downloadOutcome out;
  if (t.Refused) {
    out.Kind = kind::response;
    out.Status = static_cast<int>(t.Status);
    return out;
  }
  if (!cancelled && (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.Capped))) {
    long status = 0;
    curl_easy_getinfo(t.Easy, CURLINFO_RESPONSE_CODE, &status);
    out.Kind = kind::response;
    out.Status = static_cast<int>(status);
    if (status == 200) out.Body = std::move(t.Body);
    return out;
  }
  if (t.Final) {
    // The final headers said 200 (any other status stops at the header callback), so
    // whatever ended the exchange struck during the body.
    out.Kind = kind::bodyFailed;
    out.Status = static_cast<int>(t.Status);
    return out;
  }
  out.Kind = kind::noResponse;
  return out;
}

}  // namespace

downloadOutcome httpsGet(const context& ctx, const downloadRequest& request) {
  initialiseCurlOnce();
  std::unique_ptr<CURL, easyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, multiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return {};

  transfer t;
  t.Easy = easy.get();
  t.MaxBodyBytes = request.MaxBodyBytes;
  if (!configure(easy.get(), request, t)) return {};
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return {};

  auto wake = std::make_shared<waker>();
  wake->Multi = multi.get();
  context::subscription subscription = ctx.onDone([wake] { wake->wake(); });

  bool cancelled = false;
  CURLcode code = CURLE_FAILED_INIT;
  for (;;) {
    if (ctx.done()) {
      cancelled = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      }
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) break;
  }

  // The callback must not reach the multi handle once it is being torn down.
  wake->detach();
  subscription.reset();
  curl_multi_remove_handle(multi.get(), easy.get());
  return classify(code, cancelled, t);
}

}  // namespace glimro::sheet
