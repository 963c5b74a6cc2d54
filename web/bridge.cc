// The page route: the page text with this instance's bridge script inserted after its first
// "<head>". It cannot fail and only reads the application.
#include "web/bridge.h"

#include <string>
#include <string_view>

#include "page/page_text.h"

namespace glimro::web {
namespace {

// The tag after whose first occurrence the bridge goes, ahead of every other head element.
constexpr std::string_view kHead = "<head>";

}  // namespace

reply pageReply(const application& app) {
  const std::string_view page = page::pageText();
  const std::string bridge = app.bridge();
  std::string body;
  body.reserve(page.size() + bridge.size());
  const std::size_t head = page.find(kHead);
  if (head == std::string_view::npos) {
    // The build refuses a page without its head, so this is never taken.
    body.append(page);
  } else {
    const std::size_t cut = head + kHead.size();
    body.append(page.substr(0, cut)).append(bridge).append(page.substr(cut));
  }
  reply r;
  r.Response.Status = 200;
  r.Response.set("Content-Type", "text/html; charset=utf-8");
  r.Response.Body = std::move(body);
  return r;
}

}  // namespace glimro::web
