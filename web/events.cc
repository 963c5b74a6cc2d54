// Placeholder until the event stream lands.
#include "web/application.h"

namespace glimro::web {
reply application::pageEvents(const httpRequest&) const {
  reply r;
  writeError(r.Response, 400, "画面の接続情報が正しくありません。");
  return r;
}
}  // namespace glimro::web
