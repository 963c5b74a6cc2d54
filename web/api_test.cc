/*
 * Sends POST requests through admitCall and apiCall in the order the gate uses and compares the
 * replies with literal texts, with no server or socket involved. The fixture builds the request,
 * supplies loaders that serve small in-memory sheets, and counts downloads and stop actions. A
 * reply carries either a finished Response or a Work function, and the tests check which: refusals
 * decided from the request alone must come back at once, while query and kept-state calls do their
 * loading or saving only when Work is run. Bodies are mostly compared whole, so wording, member
 * order and the final newline are all part of what is held fixed.
 */
#include "web/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "sheet/snapshot_builder_test_util.h"
#include "web/recording_tracker_test_util.h"

namespace glimro::web {
namespace {

using namespace std::chrono_literals;
using sheet::testing::buildSnapshot;
using sheet::testing::testSheet;

// Leading slash, 64 characters and closing slash, 66 in all. fixture::call cuts exactly this many
// characters off the path, so a request path that does not start with it would give a wrong route.
const std::string kPrefix = "/" + std::string(64, 'b') + "/";
// 32 lowercase hexadecimal digits, a form closePage accepts. The refusal cases are made from it by
// dropping one digit (31 left) or by using capitals.
const std::string kClient = "0123456789abcdef0123456789abcdef";

// The answers are spelled out in full, envelope and newline included, so a change of wording in
// the API shows up as a failed comparison. The 404 is the odd one out: plain text, not a JSON
// object.
const std::string kNotJSON = "{\"error\":\"JSON形式で送信してください。\"}\n";
const std::string kNotFound = "404 page not found\n";
const std::string kBadRequest = "{\"error\":\"リクエストが正しくありません。\"}\n";
const std::string kBadClient = "{\"error\":\"画面の接続情報が正しくありません。\"}\n";
// Unlike the texts above, this refusal comes out of Work: whether a device exists is known only
// once the sheet has been loaded.
const std::string kDeviceMissing =
    "{\"error\":\"選択した所持デバイスが見つかりません。データを再確認し、選び直してください。\"}"
    "\n";
const std::string kOK = "{\"ok\":true}\n";

// Short column names, so that the fixture rows below read like cells of the sheet.
constexpr int A = sheet::kNumberColumn, B = sheet::kNameColumn, F = sheet::kGenderColumn,
              I = sheet::kDeviceColumn;

// Numbers 1 to 3 on the main sheet; two women, devices PS5 and Switch.
sheet::snapshot mainSheet() {
  // Each number is one less than its row (number 3 is on row 4), so an answer that mixed up id and
  // rowNumber would be noticed. The only man has a PS5, so asking for a man with a Switch matches
  // nobody although the device exists, which is a different answer from a missing device.
  testSheet t;
  t.Rows = {
      {2, {{A, "1"}, {B, "ひとり"}, {F, "男"}, {I, "PS5"}}},
      {3, {{A, "2"}, {B, "ふたり"}, {F, "女"}, {I, "Switch"}}},
      {4, {{A, "3"}, {B, "みたり"}, {F, "女"}}},
  };
  return buildSnapshot(t);
}

sheet::snapshot singleSheet() {
  testSheet t;
  // The sheet has to carry this exact name to be found by a selection of the single sheet. Its
  // number 1 has another name than number 1 of mainSheet, so the name in an answer tells which
  // sheet was served.
  t.SheetName = std::string(sheet::kSingleSheet);
  t.Rows = {{2, {{A, "1"}, {B, "単体"}}}};
  return buildSnapshot(t);
}

// An application whose loaders count their calls and serve fixture sheets.
struct fixture {
  // Counts calls of either loader, failed ones included, because it is raised before loadError is
  // looked at.
  std::atomic<int> loads = 0;
  std::atomic<int> quits = 0;
  // When set, both loaders fail with this message instead of serving a sheet.
  std::optional<std::string> loadError;
  // Read only when loadError is set. It decides the status: busy becomes 503, other kinds become
  // 502.
  errorKind loadErrorKind = errorKind::other;
  // Shows which loader ran last: "(main)" for Load, which is given no name, or the name that
  // LoadSheet was asked for.
  std::string loadedSheet;
  application app;

  // The loaders and the quit action capture this, and a reply's Work holds copies of the loaders.
  // The fixture must therefore stay where it is and outlive any Work or AfterSent taken from it.
  // Without withLoadSheet, LoadSheet stays empty and queries fall back to Load; a null pages
  // leaves closePage with nothing to tell.
  explicit fixture(bool withLoadSheet = false, pageTracker* pages = nullptr) {
    app.Origin = "http://127.0.0.1:8080";
    app.Prefix = kPrefix;
    app.Load = [this](const context&) -> result<sheet::snapshot> {
      ++loads;
      loadedSheet = "(main)";
      if (loadError) return fail(loadErrorKind, *loadError);
      return mainSheet();
    };
    if (withLoadSheet) {
      app.LoadSheet = [this](const context&, std::string_view name) -> result<sheet::snapshot> {
        ++loads;
        loadedSheet = name;
        if (loadError) return fail(loadErrorKind, *loadError);
        // Any name but the single sheet's gets the main sheet, so this loader does not report
        // unknown names.
        return name == sheet::kSingleSheet ? singleSheet() : mainSheet();
      };
    }
    app.Quit = [this] { ++quits; };
    app.Pages = pages;
  }

  reply post(std::string_view route, std::string body,
             std::optional<std::string> contentType = "application/json") {
    httpRequest request;
    request.Method = "POST";
    request.Path = kPrefix + std::string(route);
    request.Target = request.Path;
    request.Headers.emplace_back("Host", "127.0.0.1:8080");
    // With nullopt the header is left out altogether, which is not the same request as one with an
    // empty value.
    if (contentType) request.Headers.emplace_back("Content-Type", *contentType);
    // Must come before the move on the next line, after which the size of body no longer says
    // anything about the request.
    request.BodyTooLarge = body.size() > kMaxBody;
    request.Body = std::move(body);
    return call(request);
  }

  // The call as the gate makes it: admitted on its header, then run with its body.
  reply call(const httpRequest& request) {
    // The route is a view into request.Path, so the request has to live through admitCall. An
    // empty route stands for a POST to the page itself.
    auto method = admitCall(request, std::string_view(request.Path).substr(kPrefix.size()));
    if (!method) {
      reply refused;
      refused.Response = std::move(method.error());
      return refused;
    }
    return apiCall(app, *method, request);
  }

  // The answer as the server would send it: Work's when the reply has one.
  httpResponse answer(std::string_view route, std::string body,
                      std::optional<std::string> contentType = "application/json") {
    // Work runs right here on the test's own thread, so its effects are complete on return.
    // AfterSent is dropped without being run; a test of it has to use post.
    reply r = post(route, std::move(body), std::move(contentType));
    return r.Work ? r.Work() : r.Response;
  }
};

// The cases also fix the order of the checks. A text/plain body "x" to "nowhere" gets 415, since
// the content type is judged first; the same body as JSON to "api/nothing" gets 404, since the
// body has not been read yet. An argument of 5 beside an extra member gets the general 400, since
// the body record is decoded before the argument.
TEST(APICall, Refusals) {
  struct testCase {
    const char* name;
    std::optional<std::string> contentType;
    std::string route;
    std::string body;
    int status;
    std::string want;  // the whole body
  };
  const std::string json = "application/json";
  // Two cases are easy to misread: the content type is compared with case, so "Application/JSON"
  // is refused, and the position in the message for a bad search input counts from 1, so "x" in
  // [1,"x"] is input 2.
  const testCase cases[] = {
      {"text/plain", "text/plain", "api/getMetadata", "{}", 415, kNotJSON},
      {"text/plain to the page", "text/plain", "", "{}", 415, kNotJSON},
      {"text/plain to a bad route with a bad body", "text/plain", "nowhere", "x", 415, kNotJSON},
      {"no content type", std::nullopt, "api/quit", "{}", 415, kNotJSON},
      {"content type in capitals", "Application/JSON", "api/quit", "{}", 415, kNotJSON},
      {"JSON to the licence", json, "license", "{}", 404, kNotFound},
      {"empty method", json, "api/", "{}", 404, kNotFound},
      {"method in other case", json, "api/Quit", "{}", 404, kNotFound},
      {"method with a slash", json, "api/quit/", "{}", 404, kNotFound},
      {"bad route before bad body", json, "api/nothing", "x", 404, kNotFound},
      {"roster in other case", json, "api/ListCharacters", "{}", 404, kNotFound},
      {"roster with a slash", json, "api/listCharacters/", "{}", 404, kNotFound},
      {"roster as text/plain", "text/plain", "api/listCharacters", "{}", 415, kNotJSON},
      {"empty body", json, "api/quit", "", 400, kBadRequest},
      {"white space body", json, "api/quit", " \n", 400, kBadRequest},
      {"array body", json, "api/quit", "[]", 400, kBadRequest},
      {"string body", json, "api/quit", "\"argument\"", 400, kBadRequest},
      {"broken body", json, "api/quit", R"({"argument":)", 400, kBadRequest},
      {"second member", json, "api/quit", R"({"argument":1,"other":2})", 400, kBadRequest},
      {"second value", json, "api/quit", "{} {}", 400, kBadRequest},
      {"stray characters", json, "api/quit", "{}x", 400, kBadRequest},
      {"too large", json, "api/quit", std::string(kMaxBody + 1, ' '), 400, kBadRequest},
      {"body refused before the argument", json, "api/getMetadata", R"({"argument":5,"x":1})", 400,
       kBadRequest},
      {"close, short id", json, "api/closePage",
       R"({"argument":{"client":")" + kClient.substr(1) + "\"}}", 400, kBadClient},
      {"close, uppercase id", json, "api/closePage",
       R"({"argument":{"client":"0123456789ABCDEF0123456789ABCDEF"}})", 400, kBadClient},
      {"close, no argument", json, "api/closePage", "{}", 400, kBadClient},
      {"close, null argument", json, "api/closePage", R"({"argument":null})", 400, kBadClient},
      {"close, id as a number", json, "api/closePage", R"({"argument":{"client":1}})", 400,
       kBadClient},
      {"close, string argument", json, "api/closePage", R"({"argument":")" + kClient + "\"}", 400,
       kBadClient},
      {"metadata, bad conditions", json, "api/getMetadata", R"({"argument":[1]})", 400,
       "{\"error\":\"検索条件が正しくありません。\"}\n"},
      {"roster, bad conditions", json, "api/listCharacters", R"({"argument":"ペル"})", 400,
       "{\"error\":\"検索条件が正しくありません。\"}\n"},
      {"roster, undeclared member", json, "api/listCharacters", R"({"argument":{"name":"ペル"}})",
       400, "{\"error\":\"検索条件が正しくありません。\"}\n"},
      {"roster, second body member", json, "api/listCharacters", R"({"argument":{},"x":1})", 400,
       kBadRequest},
      {"search, single sheet with gender", json, "api/searchCharacters",
       R"({"argument":{"sheetName":"ペルキア単体","gender":"男","inputs":[1]}})", 400,
       "{\"error\":\"ペルキア単体では性別・所持デバイスを指定できません。\"}\n"},
      {"search, no inputs", json, "api/searchCharacters", R"({"argument":{}})", 400,
       "{\"error\":\"番号は最大10件まで指定してください。\"}\n"},
      {"search, bad element", json, "api/searchCharacters", R"({"argument":[1,"x"]})", 400,
       "{\"error\":\"入力2には1以上の整数を入力してください。\"}\n"},
      {"roll, bad count", json, "api/rollDice", R"({"argument":{"count":11}})", 400,
       "{\"error\":\"ダイスの個数は1〜10個で指定してください。\"}\n"},
      {"roll, no count", json, "api/rollDice", "{}", 400,
       "{\"error\":\"ダイスの個数は1〜10個で指定してください。\"}\n"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so that the zero counts below speak of this call alone.
    fixture f;
    reply r = f.post(c.route, c.body, c.contentType);
    EXPECT_FALSE(r.Work) << c.name << ": refusals are answered at once";
    EXPECT_EQ(r.Response.Status, c.status) << c.name;
    EXPECT_EQ(r.Response.Body, c.want) << c.name;
    auto type = r.Response.get("Content-Type").value_or("");
    EXPECT_EQ(type,
              c.status == 404 ? "text/plain; charset=utf-8" : "application/json; charset=utf-8")
        << c.name;
    EXPECT_EQ(f.loads, 0) << c.name << ": nothing is downloaded for a refused call";
    EXPECT_EQ(f.quits, 0) << c.name;
  }
}

// Quitting takes two steps: the reply holds the answer, and the stop action is handed over as
// AfterSent for the caller to run later. If apiCall ran it directly, the page could lose its
// answer.
TEST(APICall, QuitAnswersThenStops) {
  struct testCase {
    const char* name;
    std::string body;
    std::string contentType = "application/json";
  };
  // A body of null counts as a record without an argument. "Argument" passes although undeclared
  // members are refused, so member names match regardless of case. "application/jsonx" passes
  // because only the start of the content type is compared.
  const testCase cases[] = {
      {"empty object", "{}"},
      {"null body", "null"},
      {"trailing white space", "{}  \r\n\t\n"},
      {"argument ignored", R"({"Argument":[1,{"x":null}]})"},
      {"content type with parameters", "{}", "application/json; charset=utf-8"},
      {"content type followed by more", "{}", "application/jsonx"},
  };
  for (const auto& c : cases) {
    fixture f;
    reply r = f.post("api/quit", c.body, c.contentType);
    EXPECT_EQ(r.Response.Status, 200) << c.name;
    EXPECT_EQ(r.Response.Body, kOK) << c.name;
    EXPECT_EQ(f.quits, 0) << c.name << ": the stop action waits until the answer is sent";
    // An assertion that ends the test, since calling an empty function on the next line would
    // throw.
    ASSERT_TRUE(r.AfterSent) << c.name;
    r.AfterSent();
    EXPECT_EQ(f.quits, 1) << c.name;
  }
}

// Sends one body of exactly kMaxBody bytes and one a single byte longer. The envelope takes 15
// bytes (13 before the filler, 2 after), so the filler is kMaxBody - 15 and then kMaxBody - 14
// characters. quit is used because it ignores its argument, which leaves the size as the only
// reason to refuse.
TEST(APICall, BodyLimitIsExact) {
  const std::string head = R"({"argument":")";
  const std::string tail = "\"}";
  std::string exact = head + std::string(kMaxBody - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), kMaxBody);
  fixture f;
  EXPECT_EQ(f.post("api/quit", exact).Response.Body, kOK);
  std::string over = head + std::string(kMaxBody + 1 - head.size() - tail.size(), 'x') + tail;
  EXPECT_EQ(f.post("api/quit", over).Response.Body, kBadRequest);
}

TEST(APICall, ClosePageDetachesTheClient) {
  struct testCase {
    const char* name;
    std::string argument;
    std::string detached;
  };
  const testCase cases[] = {
      {"the attached id", R"({"client":")" + kClient + "\"}", kClient},
      {"name in other case, extra member ignored", R"({"CLIENT":")" + kClient + R"(","gen":3})",
       kClient},
      {"an id no page holds", R"({"client":")" + std::string(32, 'f') + "\"}",
       std::string(32, 'f')},
  };
  for (const auto& c : cases) {
    // Declared before the fixture, which keeps a plain pointer to it, so that it is destroyed
    // after it.
    testing::recordingTracker pages;
    fixture f(false, &pages);
    reply r = f.post("api/closePage", R"({"argument":)" + c.argument + "}");
    EXPECT_EQ(r.Response.Status, 200) << c.name;
    EXPECT_EQ(r.Response.Body, kOK) << c.name;
    // Generation 0 ends whatever attachment the page holds; the tracker ignores unknown ids.
    using detached = std::vector<std::pair<std::string, std::uint64_t>>;
    // The whole list is compared: exactly one detach, with generation 0 even where the argument
    // says "gen":3, because the generation is not taken from the page.
    EXPECT_EQ(pages.Detached, (detached{{c.detached, 0}})) << c.name;
  }
  // With no tracker the call still answers ok, since there is nothing to detach from.
  fixture withoutTracker;
  EXPECT_EQ(withoutTracker.post("api/closePage", R"({"argument":{"client":")" + kClient + "\"}}")
                .Response.Body,
            kOK);
}

TEST(APICall, QueryAnswers) {
  struct testCase {
    const char* name;
    std::string route;
    std::string argument;
    int status;
    std::vector<std::string> contains;  // pieces of the body
  };
  // With a filter, inputs and dice count positions among the matching rows. For the women, numbers
  // 2 and 3, the input "2" means the second match, so the group has id 2 but shows character 3
  // from row 4; the null before it yields no group but keeps slot 0. Rolling for men has one
  // match, so every die must show 1 and the random roll has a predictable answer. Repeated inputs
  // such as [3,3] each get a group. Roster positions are 0 without a filter and count from 1 with
  // one.
  const testCase cases[] = {
      {"metadata without argument",
       "api/getMetadata",
       "",
       200,
       {R"({"filters":{"sheetName":"テイマーとペルキア","gender":"","device":""},"filtered":false,)",
        R"("deviceOptions":["PS5","Switch"],"deviceMissing":false,)", R"("characterCount":3,)"}},
      {"metadata for a missing device",
       "api/getMetadata",
       R"({"device":"Xbox"})",
       200,
       {R"("filtered":true,"diceSides":0,"matchedCount":0,)", R"("deviceMissing":true,)"}},
      {"search for a missing device",
       "api/searchCharacters",
       R"({"device":"Xbox","inputs":[1]})",
       400,
       {kDeviceMissing}},
      {"roll for a missing device",
       "api/rollDice",
       R"({"device":"Xbox","count":1})",
       400,
       {kDeviceMissing}},
      {"search by gender",
       "api/searchCharacters",
       R"({"gender":"女","inputs":[null,"2"]})",
       200,
       {R"("matchedCount":2,)",
        R"("rolled":false,"groups":[{"slot":1,"id":2,"characters":[{"id":3,"name":"みたり","rowNumber":4,)"}},
      {"bare inputs",
       "api/searchCharacters",
       "[3,3]",
       200,
       {R"("groups":[{"slot":0,"id":3,"characters":[{"id":3,)",
        R"({"slot":1,"id":3,"characters":[{"id":3,)"}},
      {"roll by gender",
       "api/rollDice",
       R"({"gender":"男","count":3})",
       200,
       {R"("rolled":true,"groups":[{"slot":0,"id":1,"characters":[{"id":1,"name":"ひとり")",
        R"({"slot":2,"id":1,)"}},
      {"roster of the whole sheet",
       "api/listCharacters",
       "",
       200,
       {R"({"metadata":{"filters":{"sheetName":"テイマーとペルキア","gender":"","device":""},)",
        R"(,"entries":[{"id":1,"position":0,"name":"ひとり"},{"id":2,"position":0,"name":"ふたり"},)"
        R"({"id":3,"position":0,"name":"みたり"}]})"}},
      {"roster by gender",
       "api/listCharacters",
       R"({"gender":"女"})",
       200,
       {R"("filtered":true,"diceSides":2,"matchedCount":2,)",
        R"(,"entries":[{"id":2,"position":1,"name":"ふたり"},{"id":3,"position":2,"name":"みたり"}]})"}},
      {"roster with no match",
       "api/listCharacters",
       R"({"gender":"男","device":"Switch"})",
       200,
       {R"("matchedCount":0,)", R"(,"entries":[]})"}},
      {"roster for a missing device",
       "api/listCharacters",
       R"({"device":"Xbox"})",
       400,
       {kDeviceMissing}},
      {"roll without a match",
       "api/rollDice",
       R"({"gender":"男","device":"Switch","count":1})",
       400,
       {"{\"error\":\"条件に一致するデータがありません。\"}\n"}},
  };
  for (const auto& c : cases) {
    fixture f;
    // An empty argument stands for a body with no argument member at all, not for an argument that
    // is an empty string.
    std::string body = c.argument.empty() ? "{}" : R"({"argument":)" + c.argument + "}";
    reply r = f.post(c.route, body);
    // Holds for the 400 cases too: a missing device or an empty match can be told only from the
    // loaded sheet, so these are decided inside Work.
    ASSERT_TRUE(r.Work) << c.name << ": a query call downloads on a thread of its own";
    httpResponse got = r.Work();
    EXPECT_EQ(f.loads, 1) << c.name;
    EXPECT_EQ(got.Status, c.status) << c.name << ": " << got.Body;
    EXPECT_EQ(got.get("Content-Type"), "application/json; charset=utf-8") << c.name;
    // The answer is one JSON object ended by a newline, whether it reports a result or an error.
    EXPECT_TRUE(got.Body.ends_with("}\n")) << c.name << ": " << got.Body;
    for (const auto& piece : c.contains)
      EXPECT_NE(got.Body.find(piece), std::string::npos)
          << c.name << ": " << got.Body << "\nlacks " << piece;
  }
}

// The one argument carries both inputs and count, so it passes the checks of each route listed and
// the failure can come only from the loader.
TEST(APICall, LoaderErrorIsPassedOnAfterTheArgumentPassed) {
  for (std::string route :
       {"api/getMetadata", "api/searchCharacters", "api/rollDice", "api/listCharacters"}) {
    fixture f;
    f.loadError = "ブックを取得できませんでした：接続が切れました";
    httpResponse got = f.answer(route, R"({"argument":{"inputs":[1],"count":1}})");
    EXPECT_EQ(got.Status, 502) << route;
    EXPECT_EQ(got.Body, "{\"error\":\"ブックを取得できませんでした：接続が切れました\"}\n")
        << route;
    EXPECT_EQ(f.loads, 1) << route;
    // Retry-After belongs to the busy answer alone; other loading failures make no promise that a
    // retry will help.
    EXPECT_FALSE(got.get("Retry-After")) << route;
  }
}

// A busy error from the loader becomes 503 with Retry-After, not the 502 of other failures, and
// its message is still passed on.
TEST(APICall, ALoaderWithoutRoomAnswersBusy) {
  for (std::string route : {"api/getMetadata", "api/searchCharacters", "api/rollDice"}) {
    fixture f;
    f.loadError = "ただいま混み合っています。";
    f.loadErrorKind = errorKind::busy;
    httpResponse got = f.answer(route, R"({"argument":{"inputs":[1],"count":1}})");
    EXPECT_EQ(got.Status, 503) << route;
    EXPECT_EQ(got.Body, "{\"error\":\"ただいま混み合っています。\"}\n") << route;
    EXPECT_EQ(got.get("Retry-After"), "1") << route;
  }
  // A message that carries a file name which is not UTF-8 still gives a UTF-8 answer.
  fixture f;
  // The literal is split because a hexadecimal escape takes in as many hex digits as follow it:
  // unsplit, the "c" of "cher" would become part of \xFC. The lone byte is invalid UTF-8 and has
  // to come out as U+FFFD.
  f.loadError =
      "ブックを開けません：/tmp/b\xFC"
      "cher.xlsx";
  httpResponse got = f.answer("api/getMetadata", "{}");
  EXPECT_EQ(got.Status, 502);
  EXPECT_EQ(got.Body, "{\"error\":\"ブックを開けません：/tmp/b\uFFFDcher.xlsx\"}\n");
}

// Both loaders are set in the first fixture, and LoadSheet must win and receive the sheet name
// from the argument. The name in the answer proves that its sheet was the one searched.
TEST(APICall, SheetLoaderIsUsedWhenPresent) {
  fixture withLoadSheet(true);
  httpResponse got = withLoadSheet.answer(
      "api/searchCharacters", R"({"argument":{"sheetName":"ペルキア単体","inputs":[1]}})");
  EXPECT_EQ(got.Status, 200) << got.Body;
  EXPECT_EQ(withLoadSheet.loadedSheet, "ペルキア単体");
  EXPECT_NE(got.Body.find(R"("name":"単体")"), std::string::npos) << got.Body;

  // Without LoadSheet the call goes to Load even when a sheet is named. Only the choice of loader
  // is checked here, not the answer.
  fixture onlyLoad;
  onlyLoad.answer("api/getMetadata", R"({"argument":{"sheetName":"ペルキア単体"}})");
  EXPECT_EQ(onlyLoad.loadedSheet, "(main)");
}

// Work may run after the gate's frame and the request are gone; it owns what it needs and
// hands the request's context to the loader.
TEST(APICall, WorkOwnsItsArgumentsAndContext) {
  fixture f;
  // Empty until the loader runs, so the check below tells "not called" from "called with a context
  // that was not cancelled".
  std::optional<bool> sawCancelled;
  // Replaces the fixture's loader, so loads is not counted in this test. It captures locals by
  // reference, which is fine only because Work runs before the test returns.
  f.app.Load = [&](const context& ctx) -> result<sheet::snapshot> {
    sawCancelled = ctx.done();
    return fail("中断されました");
  };
  context requestContext;
  reply r;
  {
    // The request lives only in this block. By the time Work runs, its path, body and headers are
    // destroyed, so anything Work merely referred to would be dangling.
    httpRequest request;
    request.Method = "POST";
    request.Path = kPrefix + "api/searchCharacters";
    request.Headers.emplace_back("Content-Type", "application/json");
    request.Body = R"({"argument":{"inputs":[2],"gender":"女"}})";
    request.Context = requestContext;
    r = f.call(request);
  }
  // Cancelled after the reply was made and before Work runs. The loader can see this only if Work
  // carries a context that shares its state with the request's, not a new one.
  requestContext.cancel();
  ASSERT_TRUE(r.Work);
  httpResponse got = r.Work();
  EXPECT_EQ(sawCancelled, true);
  EXPECT_EQ(got.Status, 502);
  EXPECT_EQ(got.Body, "{\"error\":\"中断されました\"}\n");
}

}  // namespace
}  // namespace glimro::web

namespace glimro::web {
namespace {

// A draw over the two women: distinct dice show both, a third distinct die is refused with
// how many are possible, and options are refused before any download. rollDice stays as it
// was: the options are no members of its argument.
TEST(APICall, DrawCharacters) {
  struct testCase {
    const char* name;
    std::string route, argument;
    int status;
    // Tells where a refusal was decided: 0 when the argument itself was at fault, 1 when the sheet
    // had to be read to know how many rows match. Two women give two possible faces, so three
    // distinct dice, or one more with faces 1 and 2 kept, fail only after the download.
    int loads;
    std::string want;  // the whole body, or empty when checked below
  } cases[] = {
      {"two distinct dice over two women", "api/drawCharacters",
       R"({"gender":"女","count":2,"distinct":true})", 200, 1, ""},
      {"three distinct dice over two women", "api/drawCharacters",
       R"({"gender":"女","count":3,"distinct":true,"existingOnly":true})", 400, 1,
       "{\"error\":\"この条件で重複なしに振れるダイスは2個までです。\"}\n"},
      {"a re-roll with both women kept", "api/drawCharacters",
       R"({"gender":"女","count":1,"distinct":true,"keep":[1,2]})", 400, 1,
       "{\"error\":\"この条件で出せる出目が残っていません。\"}\n"},
      {"an option of the wrong type", "api/drawCharacters", R"({"count":1,"distinct":"yes"})", 400,
       0, "{\"error\":\"ダイスの振り方の指定が正しくありません。\"}\n"},
      {"a bare count", "api/drawCharacters", "3", 400, 0,
       "{\"error\":\"検索条件が正しくありません。\"}\n"},
      {"rollDice refuses a sixth member", "api/rollDice", R"({"count":1,"distinct":true})", 400, 0,
       "{\"error\":\"検索条件が正しくありません。\"}\n"},
  };
  for (const auto& c : cases) {
    fixture f;
    httpResponse got = f.answer(c.route, R"({"argument":)" + c.argument + "}");
    EXPECT_EQ(got.Status, c.status) << c.name << ": " << got.Body;
    EXPECT_EQ(f.loads, c.loads) << c.name;
    // The successful draw is random, so its body cannot be compared whole; the checks below accept
    // both orders.
    if (!c.want.empty()) {
      EXPECT_EQ(got.Body, c.want) << c.name;
      continue;
    }
    // Both women, in either order, each once.
    const bool first = got.Body.find(R"("groups":[{"slot":0,"id":1,)") != std::string::npos &&
                       got.Body.find(R"({"slot":1,"id":2,)") != std::string::npos;
    const bool second = got.Body.find(R"("groups":[{"slot":0,"id":2,)") != std::string::npos &&
                        got.Body.find(R"({"slot":1,"id":1,)") != std::string::npos;
    EXPECT_TRUE(first || second) << c.name << ": " << got.Body;
    EXPECT_NE(got.Body.find(R"("rolled":true)"), std::string::npos) << c.name;
  }
}

// A keeper in memory that can be made to fail.
struct memoryKeeper final : stateKeeper {
  savedState State;
  // Reported by load and left alone by save and clear, so a test has to reset it by hand.
  bool Ignored = false;
  // While set, save and clear fail with this text and change nothing; load still works.
  std::optional<std::string> Failure;
  // Counts successful saves only, as a failing save returns before this is raised.
  int Saves = 0;
  loaded load() override { return {State, Ignored}; }
  status save(const stateUpdate& update) override {
    if (Failure) return fail(*Failure);
    ++Saves;
    // The update is merged into what is already kept, not put in its place, so the outcome depends
    // on the saves before it.
    State = applyUpdate(State, update);
    return {};
  }
  status clear() override {
    if (Failure) return fail(*Failure);
    State = {};
    return {};
  }
};

// One keeper serves all the steps up to the last fixture, so their order matters: each step starts
// from the state the previous ones left.
TEST(APICall, KeptState) {
  // Serves both as the argument to save and as part of the expected answer, so its members must
  // stand in the order and spacing in which the API writes them.
  const std::string settings =
      R"({"sheetName":"テイマーとペルキア","gender":"女","device":"","count":3,"distinct":true,)"
      R"("existingOnly":false})";
  const std::string kept = R"({"settings":)" + settings + R"(,"results":[],"notice":""})" + "\n";
  const std::string empty = R"({"settings":null,"results":[],"notice":""})"
                            "\n";
  memoryKeeper keeper;
  fixture f;
  f.app.State = &keeper;

  EXPECT_EQ(f.answer("api/loadState", "{}").Body, empty);
  // post only decodes the update. Nothing is kept until Work is run two lines below, and each
  // further run would save again.
  reply saving = f.post("api/saveState", R"({"argument":{"settings":)" + settings + "}}");
  ASSERT_TRUE(saving.Work) << "a save waits for the file on a thread of its own";
  EXPECT_EQ(saving.Work().Body, kOK);
  EXPECT_EQ(f.answer("api/loadState", "{}").Body, kept);

  // Settings without their members are refused while decoding, so there is no Work and the count
  // of saves stays at 1.
  reply refused = f.post("api/saveState", R"({"argument":{"settings":{}}})");
  EXPECT_FALSE(refused.Work);
  EXPECT_EQ(refused.Response.Status, 400);
  EXPECT_EQ(refused.Response.Body, "{\"error\":\"保存する内容が正しくありません。\"}\n");
  EXPECT_EQ(keeper.Saves, 1);

  // The keeper's flag turns into the notice text of the answer; the status and the rest of the
  // body are not checked here.
  keeper.Ignored = true;
  EXPECT_NE(
      f.answer("api/loadState", "{}").Body.find(R"("notice":"前回の設定と結果を読み込めなかった)"),
      std::string::npos);
  keeper.Failure = "disk full";
  httpResponse failed = f.answer("api/saveState", R"({"argument":{"settings":)" + settings + "}}");
  EXPECT_EQ(failed.Status, 500);
  EXPECT_EQ(failed.Body, "{\"error\":\"設定と結果を保存できませんでした：disk full\"}\n");
  // Needed before the clear, which would otherwise fail with the same "disk full".
  keeper.Failure.reset();
  EXPECT_EQ(f.answer("api/clearState", "{}").Body, kOK);
  // Clearing does not reset this, and the notice would keep the answer from matching the empty
  // state.
  keeper.Ignored = false;
  EXPECT_EQ(f.answer("api/loadState", "{}").Body, empty);
  EXPECT_EQ(f.loads, 0) << "the kept state downloads nothing";

  // With no keeper set, the call is answered 503 before any Work is made.
  fixture without;
  httpResponse none = without.answer("api/loadState", "{}");
  EXPECT_EQ(none.Status, 503);
  EXPECT_EQ(none.Body, "{\"error\":\"設定と結果を保存する場所がありません。\"}\n");
}

}  // namespace
}  // namespace glimro::web
