// Placeholder until the API lands.
#include "web/application.h"

namespace glimro::web {
reply apiCall(const application&, httpRequest&) {
  reply r;
  plainError(r.Response, 404, "404 page not found");
  return r;
}
}  // namespace glimro::web
