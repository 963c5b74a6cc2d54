// The libcurl client behind download_client.h. Each call takes a client from a pool: an easy
// handle for its transfer, driven by a multi handle of the client's own so that the end of
// the caller's context wakes the wait at once. The multi handle's connection cache keeps the
// connections that a call leaves open, so the next call to the same hosts skips connecting
// and TLS; name lookups and TLS sessions are shared by all clients. A client serves one call
// at a time, so calls that run at the same time each have connections of their own. Nothing
// of a response is kept: no body, no cookie, no validator.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "sheet/download/download_client.h"

namespace glimro::sheet {
namespace {

// Longest single wait for socket activity; the context's wake-up and curl's own timers cut it.
constexpr int kPollMilliseconds = 1000;
// A connection idle this long is let go: curl reuses none that has idled longer, and the pool
// closes the clients that have sat unused this long.
constexpr std::chrono::seconds kIdleLimit{60};
// Idle clients kept; more than one are left only by calls that ran at the same time.
constexpr std::size_t kMaxIdleClients = 4;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state that curl's callbacks fill during one transfer.
struct transfer {
  CURL* Easy = nullptr;
  std::size_t MaxBodyBytes = 0;
  const std::function<void(std::string_view)>* OnBody = nullptr;  // the request's, if set
  std::string Body;
  bool Capped = false;    // the write callback stopped the transfer at the cap
  bool Location = false;  // the current header block carries a Location header
  bool Final = false;     // the headers of the final response are complete
  bool Refused = false;   // the header callback stopped the transfer at a non-200 status
  long Status = 0;        // the final status once Final is set
};

// Sees every header line of every response (redirects included). A block ends with an empty
// line; a block is final unless it is informational or a redirect that curl will follow.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t.Final = false;
    t.Location = false;
  } else if (ascii::startsWithFold(line, "location:")) {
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
  if (t.OnBody != nullptr && take > 0) (*t.OnBody)(t.Body);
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

// One call's client: the multi handle whose connection cache outlives the call, and the easy
// handle that runs the call's transfer (its options are reset for every call).
struct client {
  std::unique_ptr<CURLM, multiDeleter> Multi;
  std::unique_ptr<CURL, easyDeleter> Easy;  // declared last: released first
  std::chrono::steady_clock::time_point IdleSince;
};

// The idle clients, most recently used last, and the name lookups and TLS sessions that all
// clients share. Thread-safe.
class clientPool {
 public:
  clientPool() : Share(curl_share_init()) {
    if (Share == nullptr) return;  // then each client keeps its own lookups and sessions
    curl_share_setopt(Share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(Share, CURLSHOPT_LOCKFUNC, &lockShared);
    curl_share_setopt(Share, CURLSHOPT_UNLOCKFUNC, &unlockShared);
    curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  CURLSH* share() const { return Share; }

  // The most recently used idle client, or a new one; null when curl cannot make one.
  std::unique_ptr<client> take() {
    std::vector<std::unique_ptr<client>> stale;  // closed after the lock is released
    {
      std::lock_guard lock(Mu);
      dropStale(stale);
      if (!Idle.empty()) {
        std::unique_ptr<client> found = std::move(Idle.back());
        Idle.pop_back();
        return found;
      }
    }
    auto fresh = std::make_unique<client>();
    fresh->Multi.reset(curl_multi_init());
    fresh->Easy.reset(curl_easy_init());
    if (!fresh->Multi || !fresh->Easy) return nullptr;
    return fresh;
  }

  // Keeps a client whose call has ended, with the connections it left open.
  void give(std::unique_ptr<client> done) {
    std::vector<std::unique_ptr<client>> stale;  // closed after the lock is released
    done->IdleSince = std::chrono::steady_clock::now();
    std::lock_guard lock(Mu);
    Idle.push_back(std::move(done));
    dropStale(stale);
  }

 private:
  // Moves out the clients idle for too long, and the oldest beyond the number kept.
  void dropStale(std::vector<std::unique_ptr<client>>& stale) {
    const auto limit = std::chrono::steady_clock::now() - kIdleLimit;
    auto keep = std::stable_partition(Idle.begin(), Idle.end(),
                                      [&](const auto& c) { return c->IdleSince < limit; });
    if (static_cast<std::size_t>(Idle.end() - keep) > kMaxIdleClients)
      keep = Idle.end() - static_cast<std::ptrdiff_t>(kMaxIdleClients);
    std::move(Idle.begin(), keep, std::back_inserter(stale));
    Idle.erase(Idle.begin(), keep);
  }

  static void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<clientPool*>(user)->Locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlockShared(CURL*, curl_lock_data data, void* user) {
    static_cast<clientPool*>(user)->Locks.at(static_cast<std::size_t>(data)).unlock();
  }

  std::mutex Mu;
  std::vector<std::unique_ptr<client>> Idle;  // guarded by Mu; ordered by IdleSince
  CURLSH* const Share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> Locks;  // one per kind of shared data
};

// The program's one pool. Never destroyed: its connections live as long as the program.
clientPool& pool() {
  initialiseCurlOnce();
  static clientPool* const clients = new clientPool;
  return *clients;
}

bool configure(CURL* easy, const downloadRequest& request, transfer& t, CURLSH* share) {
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
  if (share != nullptr) set(CURLOPT_SHARE, share);
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleLimit.count()));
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
  clientPool& clients = pool();
  std::unique_ptr<client> mine = clients.take();
  if (!mine) return {};
  CURL* const easy = mine->Easy.get();
  CURLM* const multi = mine->Multi.get();
  // Nothing of the last call's options stays; its connections, lookups and sessions do.
  curl_easy_reset(easy);

  transfer t;
  t.Easy = easy;
  t.MaxBodyBytes = request.MaxBodyBytes;
  if (request.OnBody) t.OnBody = &request.OnBody;
  if (!configure(easy, request, t, clients.share())) return {};
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return {};

  auto wake = std::make_shared<waker>();
  wake->Multi = multi;
  context::subscription subscription = ctx.onDone([wake] { wake->wake(); });

  bool cancelled = false;
  bool sound = true;  // false once the multi handle itself failed: the client is not kept
  CURLcode code = CURLE_FAILED_INIT;
  for (;;) {
    if (ctx.done()) {
      cancelled = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      sound = false;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      }
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
      sound = false;
      break;
    }
  }

  // The callback must not reach the multi handle once it is back in the pool or gone.
  wake->detach();
  subscription.reset();
  // A transfer removed before its end closes its connection; a finished one stays cached.
  if (curl_multi_remove_handle(multi, easy) != CURLM_OK) sound = false;
  downloadOutcome outcome = classify(code, cancelled, t);
  if (sound) clients.give(std::move(mine));
  return outcome;
}

}  // namespace glimro::sheet
