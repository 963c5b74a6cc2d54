/*
 * Turns the first certificate of a PEM file into a one-certificate memory store, then judges a
 * request's server by building its chain with that store at hand. load hands out an object only
 * once both handles are set, so accepts uses them unchecked. A failed Windows call in either ends
 * as null or false.
 */
#include "sheet/download_winhttp_trust.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace glimro::sheet {

std::shared_ptr<const extraRoot> extraRoot::load(const std::string& pemFile) {
  std::ifstream in(std::filesystem::path(std::u8string(pemFile.begin(), pemFile.end())),
                   std::ios::binary);
  if (!in) return nullptr;
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  // With no buffer the call only reports the decoded size; the second call fills der and sets size
  // to the bytes written.
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return nullptr;
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    return nullptr;
  }
  // Owned from here on, so an early return lets the destructor release whichever handles were
  // already set.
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

bool extraRoot::accepts(HINTERNET request) const {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) ||
      server == nullptr) {
    return false;
  }
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  // The server's own intermediates come with its certificate; Store adds the extra root.
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // Store only offers candidates for building the chain and grants no trust, so a chain ending at
  // the extra root still reports an untrusted root.
  const bool built =
      CertGetCertificateChain(nullptr, server, nullptr, Store, &para, 0, nullptr, &chain);
  CertFreeCertificateContext(server);
  if (!built) return false;
  bool accepted = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
  // The status is a set of bits, so equality demands that this be the sole error: an expired
  // certificate as well gives 0x21, not 0x20, and is refused.
  if (chain->TrustStatus.dwErrorStatus == CERT_TRUST_IS_UNTRUSTED_ROOT && chain->cChain == 1) {
    // Untrusted by the system, and nothing else wrong: accepted when the chain's top is
    // the extra root itself, byte for byte.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // Elements run from the server's certificate at 0 up to the top. The pointer belongs to chain,
    // which must outlive the comparison.
    const CERT_CONTEXT* top = simple->rgpElement[simple->cElement - 1]->pCertContext;
    accepted = top->cbCertEncoded == Root->cbCertEncoded &&
               std::memcmp(top->pbCertEncoded, Root->pbCertEncoded, Root->cbCertEncoded) == 0;
  }
  CertFreeCertificateChain(chain);
  return accepted;
}

}  // namespace glimro::sheet
