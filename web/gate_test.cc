/*
 * Sends requests through application::admit and then handle, in the order the server uses, and
 * compares status, body and headers with what is expected. Most tests are tables whose rows change
 * a valid health request in one or two places, so a failure points at the rule that row breaks.
 * Answers are also merged with the gate's headers before the security headers are checked, since a
 * route may replace them. The last tests turn to the HTTP values beneath the gate: query decoding,
 * header replacement and the error bodies.
 */
#include "web/gate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/api.h"
#include "web/bridge.h"
#include "web/license.h"
#include "web/recording_tracker_test_util.h"

namespace glimro::web {
namespace {

// 66 characters: a slash, 64 letters and a closing slash. Rows that need an almost right prefix
// take substr(0, 65), which drops only the closing slash.
const std::string kPrefix = "/" + std::string(64, 'a') + "/";
const std::string kHost = "127.0.0.1:49152";
// The line feed at the end is the one writeJSON adds after the object.
const std::string kHealth = "{\"app\":\"glimro-character-dice-standalone-v1\"}\n";
// Written out again instead of read from the gate, so a change of policy there fails here until
// both texts agree.
const std::string kCSP =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src https:; "
    "connect-src 'self'; base-uri 'self'; frame-ancestors 'none'; form-action 'self'";

// Load fails whenever it is called and Quit does nothing, so no test depends on a real character
// sheet or ends the process. The tracker is borrowed and must outlive the application; with none,
// health answers without reserving a launch.
application testApp(pageTracker* pages = nullptr) {
  application app;
  app.Origin = "http://" + kHost;
  app.Prefix = kPrefix;
  app.Load = [](const context&) -> result<sheet::snapshot> { return fail("読めません"); };
  app.Quit = [] {};
  app.Pages = pages;
  return app;
}

// The defaults make a GET of health that the gate admits. For Host and Origin, nullopt means that
// the header is absent, while an empty string sends it empty; the gate treats an absent and an
// empty Origin alike, but the rows test both. Designated initializers must name the fields in the
// order declared here.
struct requestSpec {
  std::string Method = "GET";
  std::optional<std::string> Host = kHost;
  std::optional<std::string> Origin = std::nullopt;
  std::string Path = kPrefix + "health";
  std::string Query = "";
};

// No Content-Type is set; a test that needs one appends it afterwards.
httpRequest makeRequest(const requestSpec& shape) {
  httpRequest r;
  r.Method = shape.Method;
  r.Path = shape.Path;
  r.Query = shape.Query;
  r.Target = shape.Path + (shape.Query.empty() ? "" : "?" + shape.Query);
  if (shape.Host) r.Headers.emplace_back("Host", *shape.Host);
  if (shape.Origin) r.Headers.emplace_back("Origin", *shape.Origin);
  return r;
}

std::string describe(const httpResponse& r) {
  std::string out = std::to_string(r.Status) + " [";
  for (const auto& [k, v] : r.Headers) out += k + ": " + v + "; ";
  return out + "] " + r.Body;
}

// The request through the gate as the server takes it: admitted on its head, then handled.
reply through(const application& app, httpRequest& request) {
  reply r;
  // A value from admit is the refusal to send, and handle must then not run; an empty optional
  // means admitted.
  if (auto refused = app.admit(request)) {
    r.Response = std::move(*refused);
    return r;
  }
  return app.handle(request);
}

// The answer's header fields as the server writes them with the gate's own.
void expectSecurityHeaders(const httpResponse& r, const std::string& name) {
  // The route's fields are merged with the gate's, so a route that replaced one of these four with
  // a weaker value would fail here. An empty application is enough, because gateHandler takes its
  // headers from securityHeaders and not from the application.
  httpResponse sent;
  sent.Headers = fieldsOf(r, gateHandler(std::make_shared<const application>()).Headers);
  EXPECT_EQ(sent.get("Cache-Control"), "no-store") << name;
  EXPECT_EQ(sent.get("X-Content-Type-Options"), "nosniff") << name;
  EXPECT_EQ(sent.get("Referrer-Policy"), "no-referrer") << name;
  EXPECT_EQ(sent.get("Content-Security-Policy"), kCSP) << name;
}

// Every refusal and every fixed route, with the whole answer compared.
TEST(Gate, RefusalsAndFixedRoutes) {
  // As long as the real prefix, so the refusal comes from comparing the characters and not from
  // the length test.
  const std::string otherPrefix = "/" + std::string(64, 'b') + "/";
  struct row {
    std::string name;
    requestSpec request;
    int status;
    std::string contentType;
    std::string body;
  };
  // The refusal texts end in a line feed, which plainError appends to the message.
  const std::string forbidden = "Forbidden\n";
  const std::string notFound = "404 page not found\n";
  const std::string notAllowed = "Method not allowed\n";
  const std::string plain = "text/plain; charset=utf-8";
  const std::string json = "application/json; charset=utf-8";
  const std::vector<row> rows = {
      {"localhost host", {.Host = "localhost:49152"}, 403, plain, forbidden},
      {"other port", {.Host = "127.0.0.1:49153"}, 403, plain, forbidden},
      {"host without port", {.Host = "127.0.0.1"}, 403, plain, forbidden},
      {"no host", {.Host = std::nullopt}, 403, plain, forbidden},
      {"host checked before prefix", {.Host = "evil.example", .Path = "/x"}, 403, plain, forbidden},
      {"origin null", {.Origin = "null"}, 403, plain, forbidden},
      {"origin with slash", {.Origin = "http://" + kHost + "/"}, 403, plain, forbidden},
      {"foreign origin", {.Origin = "http://evil.example"}, 403, plain, forbidden},
      {"origin checked before prefix", {.Origin = "null", .Path = "/"}, 403, plain, forbidden},
      {"exact origin", {.Origin = "http://" + kHost}, 200, json, kHealth},
      {"empty origin", {.Origin = ""}, 200, json, kHealth},
      {"prefix without slash", {.Path = kPrefix.substr(0, 65)}, 404, plain, notFound},
      // The last character of the prefix counts too: here the rest after it would be the page.
      {"prefix's slash replaced", {.Path = kPrefix.substr(0, 65) + "x"}, 404, plain, notFound},
      {"other prefix", {.Path = otherPrefix + "health"}, 404, plain, notFound},
      {"root", {.Path = "/"}, 404, plain, notFound},
      {"uppercase prefix", {.Path = "/" + std::string(64, 'A') + "/health"}, 404, plain, notFound},
      {"head of page", {.Method = "HEAD", .Path = kPrefix}, 405, plain, notAllowed},
      {"head of health", {.Method = "HEAD"}, 405, plain, notAllowed},
      {"put", {.Method = "PUT", .Path = kPrefix + "license"}, 405, plain, notAllowed},
      {"options", {.Method = "OPTIONS", .Path = kPrefix}, 405, plain, notAllowed},
      {"lowercase get", {.Method = "get"}, 405, plain, notAllowed},
      {"get of other rest", {.Path = kPrefix + "healthz"}, 405, plain, notAllowed},
      {"get of api route", {.Path = kPrefix + "api/quit"}, 405, plain, notAllowed},
      {"get of nested rest", {.Path = kPrefix + "license/"}, 405, plain, notAllowed},
      {"license", {.Path = kPrefix + "license"}, 200, plain, std::string(licenseText())},
      {"health", {}, 200, json, kHealth},
      {"health activate without tracker", {.Query = "activate=1"}, 200, json, kHealth},
  };
  const application app = testApp();
  for (const auto& row : rows) {
    httpRequest request = makeRequest(row.request);
    reply got = through(app, request);
    EXPECT_EQ(got.Response.Status, row.status) << row.name << ": " << describe(got.Response);
    EXPECT_EQ(got.Response.get("Content-Type"), row.contentType) << row.name;
    EXPECT_EQ(got.Response.Body, row.body) << row.name;
    // The routes leave the length out of their answers.
    EXPECT_FALSE(got.Response.get("Content-Length")) << row.name;
    // Refusals and fixed routes are complete in Response, with no work to run later and no stream
    // to keep open.
    EXPECT_FALSE(got.Work || got.Stream) << row.name;
    expectSecurityHeaders(got.Response, row.name);
  }
}

// The licence route opens with the program's own licence, the LICENSE file of the source
// as it is, before the libraries' notices; the program's version comes first.
TEST(Gate, LicenceRouteOpensWithTheProgramsOwnLicence) {
  const char* source = std::getenv("GLIMRO_SOURCE_DIR");
  // Without the variable the test fails instead of being skipped, and the path below is never
  // built from a null pointer.
  ASSERT_NE(source, nullptr) << "GLIMRO_SOURCE_DIR is not set";
  // Binary mode keeps the line endings as they are on disk, since the text is compared byte for
  // byte.
  std::ifstream in(std::filesystem::path(source) / "LICENSE", std::ios::binary);
  ASSERT_TRUE(in) << "no LICENSE in " << source;
  const std::string own{std::istreambuf_iterator<char>(in), {}};
  // Checked before the comparison below, which an empty file would pass with nothing but the two
  // line feeds.
  ASSERT_TRUE(own.starts_with("MIT License\n\nCopyright (c) ")) << own.substr(0, 60);

  const application app = testApp();
  httpRequest request = makeRequest({.Path = kPrefix + "license"});
  const std::string body = through(app, request).Response.Body;
  ASSERT_TRUE(body.starts_with("glimro-dice ")) << body.substr(0, 60);
  const auto firstLine = body.find('\n');
  // The slice starts at the line feed that ends the version line; a second one makes the blank
  // line, so the licence begins at firstLine + 2 and the slice is own.size() + 2 long.
  EXPECT_EQ(body.substr(firstLine, 2 + own.size()), "\n\n" + own);
  const auto thirdParty = body.find("Third-party software in this program");
  EXPECT_GT(thirdParty, firstLine + own.size());
  // Later notices may hold the same words, so it is the first occurrence that must stand right
  // after the blank line.
  EXPECT_EQ(body.find("MIT License"), firstLine + 2) << "the program's licence is not first";
}

// What the API's admission answers to a POST of request, refused or not.
reply callAdmission(httpRequest& request) {
  reply r;
  // Skips the gate and cuts the prefix off itself, so the path must be at least as long as
  // kPrefix, or substr throws. When the call is admitted the reply keeps its default values.
  auto admitted = admitCall(request, std::string_view(request.Path).substr(kPrefix.size()));
  if (!admitted) r.Response = std::move(admitted.error());
  return r;
}

// The routes that other modules answer are reached, and their answers carry the security
// headers too.
TEST(Gate, DispatchesToThePageTheStreamAndTheAPI) {
  const application app = testApp();
  struct row {
    std::string name;
    requestSpec request;
    std::function<reply(httpRequest&)> direct;
  };
  // Each row pairs a request with a direct call of the function that should answer it, so the test
  // follows changes in those answers and checks only that the gate reaches the right one.
  const std::vector<row> rows = {
      {"page", {.Path = kPrefix}, [&](httpRequest&) { return pageReply(app); }},
      {"events",
       {.Path = kPrefix + "events", .Query = "client=x"},
       [&](httpRequest& r) { return app.pageEvents(r); }},
      {"post to api", {.Method = "POST", .Path = kPrefix + "api/getMetadata"}, callAdmission},
      {"post to any rest", {.Method = "POST", .Path = kPrefix + "nothing"}, callAdmission},
      {"post to page", {.Method = "POST", .Path = kPrefix}, callAdmission},
  };
  for (const auto& row : rows) {
    // Two separate copies, because both routes take the request by non-const reference and one
    // could alter what the other sees.
    httpRequest viaGate = makeRequest(row.request);
    httpRequest direct = makeRequest(row.request);
    reply got = through(app, viaGate);
    reply want = row.direct(direct);
    EXPECT_EQ(got.Response.Status, want.Response.Status) << row.name;
    EXPECT_EQ(got.Response.Body, want.Response.Body) << row.name;
    // Only the headers of the direct answer are looked up; the gate's answer may carry more.
    for (const auto& [name, value] : want.Response.Headers) {
      EXPECT_EQ(got.Response.get(name), value) << row.name << ": header " << name;
    }
    expectSecurityHeaders(got.Response, row.name);
    // Work yields a response of its own, separate from the reply's, so its headers are checked as
    // well.
    if (got.Work) expectSecurityHeaders(got.Work(), row.name + " (work)");
  }
}

// A request whose body has not been read yet is refused from its header alone (host,
// origin, prefix, method, content type, API route); only an admitted call goes on to its
// body, and what it answers then carries the security headers too.
TEST(Gate, JudgesFromTheHeaderBeforeTheBody) {
  application app = testApp();
  struct row {
    std::string name;
    requestSpec request;
    std::string contentType;
    int status;  // 0: admitted, its body read next
  };
  const std::string api = kPrefix + "api/getMetadata";
  // Apart from the last row of each group, every request breaks one rule and is otherwise
  // acceptable, so its status names the rule. "api/Quit" gives 404 because method names are
  // case-sensitive, and a POST to license gives 404 although a GET of it succeeds.
  const std::vector<row> rows = {
      {"foreign host",
       {.Method = "POST", .Host = "localhost:1", .Path = api},
       "application/json",
       403},
      {"foreign origin",
       {.Method = "POST", .Origin = "http://evil", .Path = api},
       "application/json",
       403},
      {"no prefix", {.Method = "POST", .Path = "/api/getMetadata"}, "application/json", 404},
      {"wrong prefix almost right",
       {.Method = "POST", .Path = kPrefix.substr(0, 65) + "b/api/getMetadata"},
       "application/json",
       404},
      {"other method", {.Method = "PUT", .Path = api}, "application/json", 405},
      {"not json", {.Method = "POST", .Path = api}, "text/plain", 415},
      {"no api route", {.Method = "POST", .Path = kPrefix + "license"}, "application/json", 404},
      {"unknown method", {.Method = "POST", .Path = kPrefix + "api/Quit"}, "application/json", 404},
      {"admitted", {.Method = "POST", .Path = api}, "application/json", 0},
      // A method added to the API stands behind the same gate.
      {"roster, foreign host",
       {.Method = "POST", .Host = "localhost:1", .Path = kPrefix + "api/listCharacters"},
       "application/json",
       403},
      {"roster, foreign origin",
       {.Method = "POST", .Origin = "http://evil", .Path = kPrefix + "api/listCharacters"},
       "application/json",
       403},
      {"roster admitted",
       {.Method = "POST", .Path = kPrefix + "api/listCharacters"},
       "application/json",
       0},
  };
  for (const auto& row : rows) {
    httpRequest request = makeRequest(row.request);
    request.Headers.emplace_back("Content-Type", row.contentType);
    std::optional<httpResponse> refused = app.admit(request);
    if (row.status != 0) {
      // The assertion ends the test at once, since the next line reads the refusal.
      ASSERT_TRUE(refused) << row.name << ": refused without its body";
      EXPECT_EQ(refused->Status, row.status) << row.name;
      expectSecurityHeaders(*refused, row.name);
      continue;
    }
    ASSERT_FALSE(refused) << row.name << ": an admitted call goes on to its body";
    // The body is filled in only after admit, as on a real connection. The object breaks off after
    // its colon, so the 400 comes from reading it and no call is carried out.
    request.Body = "{\"argument\":";
    reply after = app.handle(request);
    EXPECT_EQ(after.Response.Status, 400) << row.name;
    expectSecurityHeaders(after.Response, row.name + " (after the body)");
  }
}

// A launch reservation happens only for activate exactly "1" (its first value), and a
// stopping tracker turns it into 503.
TEST(Gate, HealthActivation) {
  struct row {
    std::string name;
    std::string query;
    bool reserves;
  };
  // The value is decoded first and then compared as text: "%31" becomes "1" and reserves, while
  // "01" and "true" do not. A bare name has an empty value. With two values the first decides,
  // whichever it is.
  const std::vector<row> rows = {
      {"one", "activate=1", true},
      {"first of two", "activate=1&activate=0", true},
      {"encoded one", "activate=%31", true},
      {"after other parameters", "x=2&activate=1", true},
      {"zero", "activate=0", false},
      {"true", "activate=true", false},
      {"leading zero", "activate=01", false},
      {"empty", "activate=", false},
      {"bare name", "activate", false},
      {"second of two", "activate=0&activate=1", false},
      {"absent", "", false},
  };
  for (const auto& row : rows) {
    // A new tracker per row, so its count can only be 0 or 1 for the single request made.
    testing::recordingTracker live;
    const application app = testApp(&live);
    httpRequest request = makeRequest({.Query = row.query});
    reply got = through(app, request);
    EXPECT_EQ(got.Response.Status, 200) << row.name;
    EXPECT_EQ(got.Response.Body, kHealth) << row.name;
    EXPECT_EQ(live.Reservations, row.reserves ? 1 : 0) << row.name << ": reservation made?";

    // The same request once the tracker has decided to stop.
    testing::recordingTracker stopping;
    stopping.Stopping = true;
    const application stoppingApp = testApp(&stopping);
    httpRequest again = makeRequest({.Query = row.query});
    reply late = through(stoppingApp, again);
    // Only a request that asks for activation consults the tracker, so a plain health question
    // still gets 200 while the application is stopping.
    if (row.reserves) {
      EXPECT_EQ(late.Response.Status, 503) << row.name;
      EXPECT_EQ(late.Response.Body, "{\"error\":\"アプリを終了しています。\"}\n") << row.name;
      EXPECT_EQ(late.Response.get("Content-Type"), "application/json; charset=utf-8") << row.name;
    } else {
      EXPECT_EQ(late.Response.Status, 200) << row.name;
    }
    expectSecurityHeaders(late.Response, row.name);
  }
}

TEST(QueryValue, FormDecodingAndFirstValue) {
  struct row {
    std::string query;
    std::string name;
    std::optional<std::string> want;
  };
  // Decoding is a single pass: in "a%2Bb+c" the escape becomes a plus that stays, and the literal
  // plus becomes a space. A pair that cannot be decoded is passed over and the search goes on, so
  // "client=%zz&client=2" gives "2", while "client=%4" has nothing after it and gives no value.
  const std::vector<row> rows = {
      {"client=abc", "client", "abc"},
      {"a=1&client=x&client=y", "client", "x"},
      {"client=a%2Bb+c", "client", "a+b c"},
      {"cli%65nt=v", "client", "v"},
      {"client", "client", ""},
      {"client=", "client", ""},
      {"client=a=b", "client", "a=b"},
      {"clients=1", "client", std::nullopt},
      {"", "client", std::nullopt},
      {"client=%zz&client=2", "client", "2"},
      {"client=%4", "client", std::nullopt},
      {"client=1;x=2&client=3", "client", "3"},
      {"&&client=4&", "client", "4"},
      {"client=%E3%81%82", "client", "あ"},
  };
  for (const auto& row : rows) {
    httpRequest r;
    r.Query = row.query;
    // Comparing optionals keeps an empty value, as in "client=", apart from a missing name.
    EXPECT_EQ(r.queryValue(row.name), row.want) << "query " << row.query;
  }
}

TEST(HttpMessages, HeadersIgnoreCaseAndReplace) {
  httpRequest request;
  request.Headers = {{"origin", "first"}, {"ORIGIN", "second"}};
  EXPECT_EQ(request.header("Origin"), "first");
  EXPECT_FALSE(request.header("Host"));

  httpResponse response;
  // Two spellings of one name with another header between them: set must overwrite the first where
  // it stands, keeping its lowercase name, and remove the third entry.
  response.Headers = {{"content-type", "a"}, {"X", "1"}, {"Content-Type", "b"}};
  response.set("Content-Type", "c");
  EXPECT_EQ(response.Headers,
            (std::vector<std::pair<std::string, std::string>>{{"content-type", "c"}, {"X", "1"}}));
}

TEST(HttpMessages, ErrorAnswers) {
  httpResponse plain;
  // Left over from an answer that was never sent; 99 would not match the new body, so plainError
  // has to remove it.
  plain.set("Content-Length", "99");
  plain.set("Content-Type", "text/html");
  plainError(plain, 404, "404 page not found");
  EXPECT_EQ(plain.Status, 404);
  EXPECT_FALSE(plain.get("Content-Length"));
  EXPECT_EQ(plain.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(plain.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(plain.Body, "404 page not found\n");

  // Markup characters and line separators never reach a page unescaped.
  httpResponse json;
  json.set("Content-Type", "text/plain");
  writeError(json, 502, "a&b<c>d\u2028\"");
  EXPECT_EQ(json.Status, 502);
  EXPECT_EQ(json.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(json.Body, "{\"error\":\"a\\u0026b\\u003cc\\u003ed\\u2028\\\"\"}\n");
}

}  // namespace
}  // namespace glimro::web
