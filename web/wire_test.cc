/*
 * Runs request targets through parseTarget and compares its success flag and the path, query and
 * authority it writes. The path comes out percent-decoded, while the query stays as sent.
 */
#include "web/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glimro::web {
namespace {

TEST(ParseTarget, PathsAndQueries) {
  struct row {
    std::string target;
    bool ok;
    std::string path;
    std::string query;
    std::string authority = "";
  };
  // The first question mark starts the query: /a?b?c gives b?c, and a slash after it starts no
  // path.
  const std::vector<row> rows = {
      {"/", true, "/", ""},
      {"/a/health?activate=1", true, "/a/health", "activate=1"},
      {"/a%2Fb%20c?x=%20", true, "/a/b c", "x=%20"},
      {"/%6cicense", true, "/license", ""},
      {"/a+b", true, "/a+b", ""},
      {"/a?", true, "/a", ""},
      {"/a?b?c", true, "/a", "b?c"},
      {"http://127.0.0.1:1/p/health?x", true, "/p/health", "x", "127.0.0.1:1"},
      {"http://127.0.0.1:1", true, "", "", "127.0.0.1:1"},
      {"http://evil?x=/", true, "", "x=/", "evil"},
      {"*", true, "*", ""},
      {"/%zz", false, "", ""},
      {"/%4", false, "", ""},
      {"health", false, "", ""},
      {"127.0.0.1:1", false, "", ""},
  };
  for (const auto& row : rows) {
    std::string path, query;
    // Fresh for each row, so a host from an earlier row cannot linger.
    std::string authority;
    bool ok = parseTarget(row.target, path, query, &authority);
    EXPECT_EQ(ok, row.ok) << row.target;
    // What a refused target leaves in the outputs is not checked.
    if (ok && row.ok) {
      EXPECT_EQ(path, row.path) << row.target;
      EXPECT_EQ(query, row.query) << row.target;
      EXPECT_EQ(authority, row.authority) << row.target;
    }
  }
}

}  // namespace
}  // namespace glimro::web
