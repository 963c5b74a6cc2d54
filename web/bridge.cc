// The page route and the desktop bridge: the page text with this instance's bridge script
// inserted after its first "<head>". Neither can fail; both only read the application.
#include "web/bridge.h"

#include <string>
#include <string_view>

#include "page/page_text.h"
#include "web/json_write.h"

namespace glimro::web {
namespace {

// The tag after whose first occurrence the bridge goes, ahead of every other head element.
constexpr std::string_view kHead = "<head>";

// What stands for the prefix in the bridge script (page/bridge.js): a JSON string literal,
// which the prefix's own JSON literal replaces.
constexpr std::string_view kPrefixLiteral = "\"@PREFIX@\"";

}  // namespace

std::string application::bridge() const {
  const std::string_view script = page::bridgeScript();
  const std::string literal = quoted(prefix);
  std::string out;
  out.reserve(script.size() + 3 * literal.size());
  std::size_t from = 0;
  for (auto at = script.find(kPrefixLiteral); at != std::string_view::npos;
       at = script.find(kPrefixLiteral, from)) {
    out.append(script.substr(from, at - from)).append(literal);
    from = at + kPrefixLiteral.size();
  }
  out.append(script.substr(from));
  return out;
}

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
