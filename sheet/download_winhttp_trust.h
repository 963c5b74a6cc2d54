// A root certificate that a WinHTTP download trusts besides the system's (tests only).
// WinHTTP is told to let an unknown authority pass the handshake; the server's chain must
// then end at this root, or be trusted by the system, with nothing else wrong. Without an
// extra root nothing is relaxed. An extraRoot may be used from any thread.
#pragma once

#include <windows.h>
// windows.h first: the headers below need its types.
#include <wincrypt.h>
#include <winhttp.h>

#include <memory>
#include <string>

namespace glimro::sheet {

class extraRoot {
 public:
  // The first certificate of a PEM file; null when the file holds none.
  static std::shared_ptr<const extraRoot> load(const std::string& pemFile);

  extraRoot(const extraRoot&) = delete;
  extraRoot& operator=(const extraRoot&) = delete;
  ~extraRoot();

  // Whether the request's server, whose certificate WinHTTP has already checked for name
  // and dates, chains to this root or to one the system trusts, for server use.
  bool accepts(HINTERNET request) const;

 private:
  extraRoot() = default;
  HCERTSTORE Store = nullptr;  // holds Root only
  PCCERT_CONTEXT Root = nullptr;
};

}  // namespace glimro::sheet
