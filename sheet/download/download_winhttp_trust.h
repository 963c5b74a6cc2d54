// A root certificate that a WinHTTP download trusts instead of the system's (tests only).
// WinHTTP is told to let an unknown authority pass the handshake; the server's chain must
// then end at this root, with nothing else wrong. Without an extra root nothing is relaxed
// and the system's store alone decides. An extraRoot may be used from any thread.
#pragma once

#include <windows.h>
// windows.h first: the headers below need its types.
#include <wincrypt.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace glimro::sheet {

class extraRoot {
 public:
  // The first certificate of PEM text; null when the text holds none.
  static std::shared_ptr<const extraRoot> load(const std::string& pem);

  extraRoot(const extraRoot&) = delete;
  extraRoot& operator=(const extraRoot&) = delete;
  ~extraRoot();

  // Whether the request's server, whose certificate WinHTTP has already checked for name
  // and dates, chains to this root for server use. A certificate accepted a short while ago
  // is accepted again without building its chain anew: every request on a kept connection
  // asks.
  bool accepts(HINTERNET request) const;

 private:
  extraRoot() = default;
  bool acceptedLately(const CERT_CONTEXT& server) const;
  void remember(const CERT_CONTEXT& server) const;

  HCERTSTORE Store = nullptr;  // holds Root only
  PCCERT_CONTEXT Root = nullptr;
  struct acceptance {
    std::vector<BYTE> Encoded;
    std::chrono::steady_clock::time_point At;
  };
  mutable std::mutex Mu;
  mutable std::vector<acceptance> Accepted;  // guarded by Mu; the most recent last
};

// Whether the request's server certificate is one the system's store trusts for `host`,
// checked here rather than by WinHTTP. WinHTTP checks a certificate only when it opens a
// connection, and Wine keeps connections for the whole process: once a request with an
// extra root has run, a request without one checks its (perhaps kept) connection with this.
bool systemAccepts(HINTERNET request, const std::wstring& host);

}  // namespace glimro::sheet
