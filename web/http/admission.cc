#include "web/http/admission.h"

#include <array>

#include "platform/ascii.h"
#include "web/http/wire.h"

namespace glimro::web {
namespace {

// Fields that a request carries once at most: the handler reads the first, and a second one
// would let two parts of the program (or a proxy) disagree on what the request says.
constexpr std::array kSingleFields{http::field::host, http::field::origin,
                                   http::field::content_type};

}  // namespace

std::optional<httpResponse> admitHead(const http::request_header<>& head, std::string& path,
                                      std::string& query) {
  std::string authority;
  if (!parseTarget(head.target(), path, query, &authority)) return refusal(400);
  for (http::field f : kSingleFields) {
    if (head.count(f) > 1) return refusal(400);
  }
  // An absolute target names its host: it must be the one of the Host field.
  if (auto host = head.find(http::field::host);
      !authority.empty() && (host == head.end() || host->value() != authority)) {
    return refusal(400);
  }
  // The body is framed by its length or by plain chunking; any other coding would leave it
  // unframed (and read as the next request).
  std::size_t codings = 0;
  for (auto it = head.find(http::field::transfer_encoding);
       it != head.end() && it->name() == http::field::transfer_encoding; ++it) {
    if (++codings > 1 || !ascii::equalFold(ascii::trimBlanks(it->value()), "chunked")) {
      return refusal(501);
    }
  }
  return std::nullopt;
}

}  // namespace glimro::web
