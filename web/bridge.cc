// The page route and the desktop bridge: the page text with this instance's bridge script
// inserted after its first "<head>". Neither can fail; both only read the application.
#include <string>
#include <string_view>

#include "page/page_text.h"
#include "web/application.h"
#include "web/json_write.h"

namespace glimro::web {
namespace {

// The tag after whose first occurrence the bridge goes, ahead of every other head element.
constexpr std::string_view kHead = "<head>";

// The bridge script in pieces; the prefix, as a JSON string literal, goes between them.
// Every address the bridge uses is that literal plus a fixed path, so all of its requests
// stay on the page's own origin.
constexpr std::string_view kBeforeRequestUrl =
    "<script>\n"
    "var pageConnection = null;\n"
    "var pageClient = null;\n"
    "var desktopExiting = false;\n"
    "window.glimroDesktop = {\n"
    "  request: async function (method, argument) {\n"
    "    var body = argument === undefined ? {} : { argument: argument };\n"
    "    var response = await fetch(";
constexpr std::string_view kBeforeEventsUrl =
    " + \"api/\" + method, {\n"
    "      method: \"POST\",\n"
    "      headers: { \"Content-Type\": \"application/json\" },\n"
    "      body: JSON.stringify(body)\n"
    "    });\n"
    "    var answer = await response.json();\n"
    "    if (!response.ok) {\n"
    "      var message = answer && typeof answer.error === \"string\" ? answer.error : \"\";\n"
    "      throw new Error(message || \"取得に失敗しました。\");\n"
    "    }\n"
    "    return answer;\n"
    "  }\n"
    "};\n"
    "function connectDesktopPage() {\n"
    "  if (pageConnection || desktopExiting) return;\n"
    "  var bytes = new Uint8Array(16);\n"
    "  crypto.getRandomValues(bytes);\n"
    "  var id = \"\";\n"
    "  for (var i = 0; i < bytes.length; i++) id += (bytes[i] < 16 ? \"0\" : \"\") + "
    "bytes[i].toString(16);\n"
    "  pageClient = id;\n"
    "  pageConnection = new EventSource(";
constexpr std::string_view kBeforeCloseUrl =
    " + \"events?client=\" + id);\n"
    "}\n"
    "function disconnectDesktopPage() {\n"
    "  var client = pageClient;\n"
    "  pageClient = null;\n"
    "  if (pageConnection) {\n"
    "    pageConnection.close();\n"
    "    pageConnection = null;\n"
    "  }\n"
    "  if (!client || desktopExiting) return;\n"
    "  var body = JSON.stringify({ argument: { client: client } });\n"
    "  var endpoint = ";
constexpr std::string_view kAfterCloseUrl =
    " + \"api/closePage\";\n"
    "  var queued = false;\n"
    "  try {\n"
    "    queued = navigator.sendBeacon(endpoint, new Blob([body], { type: \"application/json\" "
    "}));\n"
    "  } catch (e) {\n"
    "    queued = false;\n"
    "  }\n"
    "  if (!queued) {\n"
    "    fetch(endpoint, {\n"
    "      method: \"POST\",\n"
    "      keepalive: true,\n"
    "      headers: { \"Content-Type\": \"application/json\" },\n"
    "      body: body\n"
    "    }).catch(function () {});\n"
    "  }\n"
    "}\n"
    "connectDesktopPage();\n"
    "window.addEventListener(\"pagehide\", function () { disconnectDesktopPage(); });\n"
    "window.addEventListener(\"pageshow\", function () { connectDesktopPage(); });\n"
    "document.addEventListener(\"DOMContentLoaded\", function () {\n"
    "  var button = document.getElementById(\"desktop-exit\");\n"
    "  if (!button) return;\n"
    "  button.hidden = false;\n"
    "  button.addEventListener(\"click\", function () {\n"
    "    button.disabled = true;\n"
    "    window.glimroDesktop.request(\"quit\").then(function () {\n"
    "      desktopExiting = true;\n"
    "      disconnectDesktopPage();\n"
    "      window.dispatchEvent(new Event(\"glimro-exit\"));\n"
    "      var controls = document.querySelectorAll(\"button, input, select\");\n"
    "      for (var i = 0; i < controls.length; i++) controls[i].disabled = true;\n"
    "      var status = document.getElementById(\"status\");\n"
    "      if (status) {\n"
    "        status.hidden = false;\n"
    "        status.className = \"status\";\n"
    "        status.textContent = \"アプリを終了しました。このタブを閉じてください。\";\n"
    "      }\n"
    "    }, function () {\n"
    "      button.disabled = false;\n"
    "    });\n"
    "  });\n"
    "});\n"
    "</script>\n";

}  // namespace

std::string application::bridge() const {
  const std::string literal = quoted(prefix);
  std::string out;
  out.reserve(kBeforeRequestUrl.size() + kBeforeEventsUrl.size() + kBeforeCloseUrl.size() +
              kAfterCloseUrl.size() + 3 * literal.size());
  out.append(kBeforeRequestUrl).append(literal);
  out.append(kBeforeEventsUrl).append(literal);
  out.append(kBeforeCloseUrl).append(literal);
  out.append(kAfterCloseUrl);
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
