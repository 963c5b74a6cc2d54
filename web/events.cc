// The page's client id, as the event stream and the API's closePage take it.
#include "web/events.h"

namespace glimro::web {

bool validClient(std::string_view id) {
  if (id.size() != kClientIdLength) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace glimro::web
