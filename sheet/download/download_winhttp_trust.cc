#include "sheet/download/download_winhttp_trust.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace glimro::sheet {

std::shared_ptr<const extraRoot> extraRoot::load(const std::string& pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return nullptr;
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    return nullptr;
  }
  auto root = std::shared_ptr<extraRoot>(new extraRoot);
  root->Store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (root->Store == nullptr ||
      !CertAddEncodedCertificateToStore(root->Store, X509_ASN_ENCODING, der.data(), size,
                                        CERT_STORE_ADD_ALWAYS, &root->Root)) {
    return nullptr;
  }
  return root;
}

extraRoot::~extraRoot() {
  if (Root != nullptr) CertFreeCertificateContext(Root);
  if (Store != nullptr) CertCloseStore(Store, 0);
}

namespace {

// How long an accepted server certificate stays accepted without its chain built again;
// no longer than a kept connection may idle.
constexpr std::chrono::seconds kAcceptedFor{60};
// Accepted certificates remembered at once (one per host the downloads reach).
constexpr std::size_t kAcceptedMost = 8;

struct certificateFree {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using certificate = std::unique_ptr<const CERT_CONTEXT, certificateFree>;

// The request's server certificate; null when WinHTTP has none.
certificate serverCertificate(HINTERNET request) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size)) {
    return nullptr;
  }
  return certificate(server);
}

// The chain of the server certificate for server use, built with the intermediates the
// server sent and `extra`; null when there is none.
PCCERT_CHAIN_CONTEXT serverChain(PCCERT_CONTEXT server, HCERTSTORE extra) {
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, server, nullptr, extra, &para, 0, nullptr, &chain))
    chain = nullptr;
  return chain;
}

// The chain of the request's server certificate; null when there is none.
PCCERT_CHAIN_CONTEXT serverChain(HINTERNET request, HCERTSTORE extra) {
  const certificate server = serverCertificate(request);
  return server ? serverChain(server.get(), extra) : nullptr;
}

bool sameBytes(const CERT_CONTEXT& server, const std::vector<BYTE>& encoded) {
  return server.cbCertEncoded == encoded.size() &&
         std::memcmp(server.pbCertEncoded, encoded.data(), encoded.size()) == 0;
}

}  // namespace

bool systemAccepts(HINTERNET request, const std::wstring& host) {
  PCCERT_CHAIN_CONTEXT chain = serverChain(request, nullptr);
  if (chain == nullptr) return false;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // Both the chain's own status and the TLS policy: Wine's policy lets a chain that ends
  // nowhere (CERT_TRUST_IS_PARTIAL_CHAIN) pass.
  const bool accepted =
      chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR &&
      CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
      status.dwError == 0;
  CertFreeCertificateChain(chain);
  return accepted;
}

bool extraRoot::acceptedLately(const CERT_CONTEXT& server) const {
  const auto since = std::chrono::steady_clock::now() - kAcceptedFor;
  std::lock_guard lock(Mu);
  return std::any_of(Accepted.begin(), Accepted.end(), [&](const acceptance& a) {
    return a.At >= since && sameBytes(server, a.Encoded);
  });
}

void extraRoot::remember(const CERT_CONTEXT& server) const {
  std::lock_guard lock(Mu);
  std::erase_if(Accepted, [&](const acceptance& a) { return sameBytes(server, a.Encoded); });
  if (Accepted.size() >= kAcceptedMost) Accepted.erase(Accepted.begin());
  Accepted.push_back(
      {std::vector<BYTE>(server.pbCertEncoded, server.pbCertEncoded + server.cbCertEncoded),
       std::chrono::steady_clock::now()});
}

bool extraRoot::accepts(HINTERNET request) const {
  const certificate server = serverCertificate(request);
  if (!server) return false;
  if (acceptedLately(*server)) return true;
  PCCERT_CHAIN_CONTEXT chain = serverChain(server.get(), Store);
  if (chain == nullptr) return false;
  // Nothing wrong but (perhaps) a root the system does not trust, and that root is the
  // extra one itself, byte for byte.
  bool accepted = false;
  if ((chain->TrustStatus.dwErrorStatus & ~DWORD{CERT_TRUST_IS_UNTRUSTED_ROOT}) == 0 &&
      chain->cChain == 1 && chain->rgpChain[0]->cElement > 0) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CONTEXT* top = simple->rgpElement[simple->cElement - 1]->pCertContext;
    accepted = top->cbCertEncoded == Root->cbCertEncoded &&
               std::memcmp(top->pbCertEncoded, Root->pbCertEncoded, Root->cbCertEncoded) == 0;
  }
  CertFreeCertificateChain(chain);
  if (accepted) remember(*server);
  return accepted;
}

}  // namespace glimro::sheet
