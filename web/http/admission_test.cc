#include "web/http/admission.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace glimro::web {
namespace {

TEST(AdmitHead, RefusesWhatCannotBeServedAlike) {
  struct row {
    std::string name;
    std::string target;
    std::vector<std::pair<http::field, std::string>> fields;
    int refused;  // the refusal's status, 0 when the head is served
  };
  using f = http::field;
  const std::vector<row> rows = {
      {"plain", "/a/health", {{f::host, "127.0.0.1:1"}}, 0},
      {"broken escape", "/%zz", {{f::host, "127.0.0.1:1"}}, 400},
      {"no host at all", "/", {}, 0},
      {"second host", "/", {{f::host, "127.0.0.1:1"}, {f::host, "127.0.0.1:1"}}, 400},
      {"second origin", "/", {{f::origin, "http://a"}, {f::origin, "http://a"}}, 400},
      {"second content type",
       "/",
       {{f::content_type, "application/json"}, {f::content_type, "text/plain"}},
       400},
      {"absolute, same host", "http://127.0.0.1:1/x", {{f::host, "127.0.0.1:1"}}, 0},
      {"absolute, other host", "http://evil/x", {{f::host, "127.0.0.1:1"}}, 400},
      {"absolute, no host field", "http://127.0.0.1:1/x", {}, 400},
      {"chunked", "/", {{f::transfer_encoding, " Chunked\t"}}, 0},
      {"gzip", "/", {{f::transfer_encoding, "gzip"}}, 501},
      {"two codings", "/", {{f::transfer_encoding, "gzip, chunked"}}, 501},
      {"chunked twice",
       "/",
       {{f::transfer_encoding, "chunked"}, {f::transfer_encoding, "chunked"}},
       501},
  };
  for (const auto& r : rows) {
    http::request_header<> head;
    head.target(r.target);
    for (const auto& [name, value] : r.fields) head.insert(name, value);
    std::string path, query;
    const auto refused = admitHead(head, path, query);
    EXPECT_EQ(refused ? refused->Status : 0, r.refused) << r.name;
  }
}

TEST(AdmitHead, GivesTheDecodedPathAndTheRawQuery) {
  http::request_header<> head;
  head.target("/a%20b?x=%20");
  std::string path, query;
  EXPECT_FALSE(admitHead(head, path, query));
  EXPECT_EQ(path, "/a b");
  EXPECT_EQ(query, "x=%20");
}

}  // namespace
}  // namespace glimro::web
