/*
 * Checks the writers and the target parser of wire.h by comparing whole strings, so field order,
 * line ends and blank lines count as much as the values. The parser and the answer head run
 * through tables of rows, each failure naming its row by target or name; the common fields and the
 * chunks are checked call by call. No connection is opened: everything happens in strings local to
 * each test.
 */
#include "web/http/wire.h"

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
    // Defaults to empty so that only the absolute URLs need to state one.
    std::string authority = "";
  };
  // Escapes are decoded in the path alone: "/a%2Fb%20c?x=%20" gives "/a/b c" but keeps "x=%20",
  // and a plus sign stays a plus. An absolute URL without a path succeeds with an empty one. The
  // refused rows hold a non-hex escape, a cut-off escape and two targets with neither a leading
  // slash nor "://".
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
    std::string authority;
    bool ok = parseTarget(row.target, path, query, &authority);
    EXPECT_EQ(ok, row.ok) << row.target;
    // The outputs are compared only after a success, as a refused target may leave some of them
    // filled.
    if (ok && row.ok) {
      EXPECT_EQ(path, row.path) << row.target;
      EXPECT_EQ(query, row.query) << row.target;
      EXPECT_EQ(authority, row.authority) << row.target;
    }
  }
}

TEST(AppendAnswerHead, FramesByStatusMethodAndConnection) {
  struct row {
    std::string name;
    int status;
    answerFraming framing;
    std::string want;
  };
  // The three framing flags are, in order, KeepAlive, Http10 and HeadOnly.
  const std::vector<row> rows = {
      {"kept", 200, {true, false, false}, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
      {"closing",
       200,
       {false, false, false},
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"},
      {"HEAD", 200, {true, false, true}, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"},
      {"HTTP/1.0 kept",
       200,
       {true, true, false},
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nabc"},
      {"no content", 204, {true, false, false}, "HTTP/1.1 204 No Content\r\n\r\n"},
      {"not modified, closing",
       304,
       {false, false, false},
       "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& r : rows) {
    httpResponse response;
    response.Status = r.status;
    response.Body = "abc";
    // The framing is the server's alone, whatever the handler set.
    response.set("Content-Length", "99");
    response.set("Connection", "keep-alive");
    std::string out;
    // Acts as a caller would, adding the body only on true, so the wanted text checks the result
    // too: the HEAD, 204 and 304 rows end at the blank line although Body is "abc".
    if (appendAnswerHead(out, response, {}, r.framing)) out += response.Body;
    EXPECT_EQ(out, r.want) << r.name;
  }
}

// The fields that every answer carries come first, unless the answer sets its own (the name
// compared without regard to case).
TEST(AppendHead, CommonFieldsUnlessTheAnswerSetsItsOwn) {
  httpResponse response;
  response.set("x-content-type-options", "own");
  response.set("Content-Type", "text/plain");
  std::string out;
  // Called directly, appendHead writes neither Content-Length nor the closing blank line, so the
  // wanted text stops after the last field.
  appendHead(out, 404, response, {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "x"}});
  EXPECT_EQ(out,
            "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nx-content-type-options: own\r\n"
            "Content-Type: text/plain\r\n");
}

TEST(AppendChunk, SizeInHexOrPlainForHttp10) {
  std::string out;
  // 26 is 1 * 16 + 10, hence "1a"; a decimal size would show up as "26".
  appendChunk(out, std::string(26, 'x'), false);
  EXPECT_EQ(out, "1a\r\n" + std::string(26, 'x') + "\r\n");
  out.clear();
  appendChunk(out, "data", true);
  EXPECT_EQ(out, "data");
  out.clear();
  // Without the early return this would append "0\r\n\r\n", the end of a chunked body.
  appendChunk(out, "", false);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace glimro::web
