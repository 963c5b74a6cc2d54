#include "web/http/admission.h"

#include "platform/ascii.h"
#include "web/http/wire.h"

namespace glimro::web {
namespace {

constexpr refusal kBadRequest{400, "400 Bad Request"};
constexpr refusal kNotImplemented{501, "501 Not Implemented"};

}  // namespace

std::optional<refusal> admitHead(const http::request_header<>& head, std::string& path,
                                 std::string& query) {
  std::string authority;
  if (!parseTarget(head.target(), path, query, &authority)) return kBadRequest;
  // One host only: a second Host field, or an absolute target that names another host than
  // the Host field, would let two parts of the program disagree on whom the request is for.
  auto host = head.find(http::field::host);
  if (head.count(http::field::host) > 1 ||
      (!authority.empty() && (host == head.end() || host->value() != authority))) {
    return kBadRequest;
  }
  // The body is framed by its length or by plain chunking; any other coding would leave it
  // unframed (and read as the next request).
  std::size_t codings = 0;
  for (auto it = head.find(http::field::transfer_encoding);
       it != head.end() && it->name() == http::field::transfer_encoding; ++it) {
    if (++codings > 1 || !ascii::equalFold(ascii::trimBlanks(it->value()), "chunked")) {
      return kNotImplemented;
    }
  }
  return std::nullopt;
}

}  // namespace glimro::web
