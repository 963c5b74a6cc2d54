// Whether the server serves a request at all, judged on its head before any handler sees
// it: a target it can read, one host only, and a body framed by its length or by plain
// chunking. Included by the server's own files only.
#pragma once

#include <boost/beast/http/message.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace glimro::web {

namespace http = boost::beast::http;

// The answer to a head the server does not serve: its status and its plain text.
struct refusal {
  int Status = 400;
  std::string_view Text;
};

// The refusal of head, or nothing when it may be served; path and query receive the
// target's decoded path and raw query.
std::optional<refusal> admitHead(const http::request_header<>& head, std::string& path,
                                 std::string& query);

}  // namespace glimro::web
