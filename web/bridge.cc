// Placeholder until the page delivery lands.
#include "page/page_text.h"
#include "web/application.h"

namespace glimro::web {
std::string application::bridge() const { return {}; }
reply pageReply(const application&) {
  reply r;
  r.Response.set("Content-Type", "text/html; charset=utf-8");
  r.Response.Body = std::string(page::pageText());
  return r;
}
}  // namespace glimro::web
