// The API calls through the real server: what a page's requests get over the wire, and that a
// query call whose client leaves, or that the stop action overtakes, ends at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "sheet/download/local_workbook.h"
#include "web/application.h"
#include "web/gate.h"
#include "web/http/loopback_client_test_util.h"
#include "web/http/server.h"

namespace glimro::web {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Every wait is bounded by this; none is expected to come near it.
constexpr auto kPatience = 20s;

// The same string is set as the application's prefix and put into each posted request line. It
// ends in a slash, so routes are passed without a leading one, as in "api/quit".
const std::string kPrefix = "/" + std::string(64, 'c') + "/";

// Without GLIMRO_BINARY_DIR the fixture is looked for under the current directory.
std::string samplePath() {
  const char* dir = std::getenv("GLIMRO_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/fixtures/sample.xlsx";
}

// A loopback client that posts API calls under the prefix.
class client : public glimro::testing::loopbackClient {
 public:
  using loopbackClient::loopbackClient;

  void post(std::uint16_t port, std::string_view route, std::string_view body,
            std::string_view contentType = "application/json") {
    // Content-Length counts bytes, not characters, so the UTF-8 Japanese text in some bodies is
    // measured correctly by size().
    send("POST " + kPrefix + std::string(route) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
         std::to_string(port) + "\r\nContent-Type: " + std::string(contentType) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
  }

  // The status and body of the next response, or nullopt when none came in time.
  std::optional<std::pair<int, std::string>> response() { return answer(kPatience); }
};

// One instance: the gate as the server's handler, the stop action cancelling the stop context.
struct instance {
  context stop;
  // Atomic because the quit handler runs off the test's thread, which reads the count.
  std::atomic<int> quits = 0;
  application app;
  listener ln;
  std::unique_ptr<httpServer> server;
  std::future<status> outcome;

  explicit instance(
      std::function<result<sheet::snapshot>(const context&, std::string_view)> loadSheet) {
    // The listener comes first because the origin needs its address. A throw here leaves the
    // constructor before a server or thread exists, and the destructor does not run.
    auto opened = listener::open();
    if (!opened) throw std::runtime_error(opened.error().Message);
    ln = *opened;
    app.Origin = "http://" + ln.address();
    app.Prefix = kPrefix;
    // This lambda copies loadSheet, so it has to be built before the next statement moves the
    // original away.
    app.Load = [loadSheet](const context& ctx) { return loadSheet(ctx, sheet::kMainSheet); };
    app.LoadSheet = std::move(loadSheet);
    app.Quit = [this] {
      ++quits;
      stop.cancel();
    };
    // The record outlives the server: the handler refers to it without owning it.
    server = std::make_unique<httpServer>(
        gateHandler(std::shared_ptr<const application>(std::shared_ptr<void>(), &app)), stop);
    // Serving starts last, once every field of app that the handler may read is set.
    outcome = std::async(std::launch::async, [this] { return server->serve(ln); });
  }
  // The serving thread uses server and ln, so it must have returned before the members are
  // destroyed. Closing comes first, since waiting on a server that is still serving would block.
  ~instance() {
    server->close();
    outcome.wait();
  }
  std::uint16_t port() const { return ln.port(); }

  // Each call opens its own connection, so it can be made while another client's request is still
  // unanswered.
  std::optional<std::pair<int, std::string>> call(std::string_view route, std::string_view body,
                                                  std::string_view type = "application/json") {
    client c(port());
    c.post(port(), route, body, type);
    return c.response();
  }
};

// The path is settled once, but the workbook is read again on each load. The context is ignored,
// so this loader does not react to cancellation.
std::function<result<sheet::snapshot>(const context&, std::string_view)> sampleLoader() {
  std::string path = samplePath();
  return
      [path](const context&, std::string_view name) { return sheet::readWorkbookFile(path, name); };
}

TEST(APIOverSockets, AnswersFromTheSampleWorkbook) {
  instance in(sampleLoader());
  // The text around the filler is 15 bytes: 13 for {"argument":" and 2 for the closing quote and
  // brace. The whole body is therefore exactly kMaxBody bytes.
  const std::string exact = R"({"argument":")" + std::string(kMaxBody - 15, 'x') + "\"}";
  struct testCase {
    const char* name;
    std::string route;
    std::string body;
    int status;
    std::vector<std::string> contains;
  };
  // The expected numbers hang together: 20 characters on 19 distinct numbers up to 20 leave one
  // number missing and one shared, and the search for 3 finds the two who share it. Order matters
  // at the end: the quit row cancels the stop context, and the oversized body after it must still
  // get its 400.
  const testCase cases[] = {
      {"metadata",
       "api/getMetadata",
       "{}",
       200,
       {R"("maxId":20,"characterCount":20,"uniqueCount":19,"missingCount":1,"duplicateCount":1,"invalidCount":1,)"}},
      {"metadata by gender",
       "api/getMetadata",
       R"({"argument":{"gender":"女"}})",
       200,
       {R"("filtered":true,"diceSides":10,"matchedCount":10,)"}},
      {"search for a shared number",
       "api/searchCharacters",
       R"({"argument":[3]})",
       200,
       {R"("name":"ガンマ",)", R"("name":"ガンマ二世",)"}},
      {"ten dice on the single sheet",
       "api/rollDice",
       R"({"argument":{"sheetName":"ペルキア単体","count":10}})",
       200,
       {R"("rolled":true,)", R"({"slot":9,)", R"("sheetName":"ペルキア単体",)"}},
      {"roster of women with a smartphone",
       "api/listCharacters",
       R"({"argument":{"gender":"女","device":"スマホ"}})",
       200,
       {R"("filtered":true,"diceSides":2,"matchedCount":2,)",
        R"(,"entries":[{"id":3,"position":1,"name":"ガンマ"},{"id":18,"position":2,"name":"シグマ"}]})"}},
      {"roster of the single sheet",
       "api/listCharacters",
       R"({"argument":{"sheetName":"ペルキア単体"}})",
       200,
       {R"("entries":[{"id":1,"position":0,"name":"ペルキア一号"},)",
        R"({"id":8,"position":0,"name":"ペルキア八号"}]})"}},
      {"missing device",
       "api/rollDice",
       R"({"argument":{"device":"Xbox","count":1}})",
       400,
       {"{\"error\":"
        "\"選択した所持デバイスが見つかりません。データを再確認し、選び直してください。\"}\n"}},
      {"not JSON",
       "api/getMetadata",
       "{}",
       415,
       {"{\"error\":\"JSON形式で送信してください。\"}\n"}},
      {"body of exactly the limit", "api/quit", exact, 200, {"{\"ok\":true}\n"}},
      {"body one byte over",
       "api/getMetadata",
       exact + " ",
       400,
       {"{\"error\":\"リクエストが正しくありません。\"}\n"}},
  };
  ASSERT_EQ(exact.size(), kMaxBody);
  for (const auto& c : cases) {
    // The 415 row sends a valid JSON body, so the content type alone is what gets it refused.
    std::string_view type = c.status == 415 ? "text/plain" : "application/json";
    auto got = in.call(c.route, c.body, type);
    // Fatal, because the checks below dereference the answer; those only record a failure and let
    // the remaining rows run.
    ASSERT_TRUE(got) << c.name << ": no answer";
    EXPECT_EQ(got->first, c.status) << c.name << ": " << got->second;
    EXPECT_TRUE(got->second.ends_with("}\n")) << c.name;
    for (const auto& piece : c.contains)
      EXPECT_NE(got->second.find(piece), std::string::npos)
          << c.name << ": " << got->second << "\nlacks " << piece;
  }
}

// A loader that blocks until its request's context ends (or the patience runs out).
struct blockingLoader {
  // A promise can be set only once, so one blockingLoader serves a single load; a second would
  // throw.
  std::promise<void> entered;
  std::promise<bool> ended;  // whether the context had ended when the loader gave up

  // The returned function keeps a pointer to this object, so the tests declare it before the
  // instance, which then stops its server before the loader is destroyed.
  std::function<result<sheet::snapshot>(const context&, std::string_view)> loader() {
    return [this](const context& ctx, std::string_view) -> result<sheet::snapshot> {
      entered.set_value();
      ended.set_value(ctx.waitFor(kPatience));
      return fail("ブックの取得を中断しました。");
    };
  }
};

TEST(APIOverSockets, ClientThatLeavesAbandonsTheDownload) {
  blockingLoader blocking;
  auto entered = blocking.entered.get_future();
  auto ended = blocking.ended.get_future();
  instance in(blocking.loader());
  client c(in.port());
  c.post(in.port(), "api/searchCharacters", R"({"argument":[1]})");
  // Leaving before the loader has started would not show that a running download is abandoned.
  ASSERT_EQ(entered.wait_for(kPatience), std::future_status::ready);
  c.close();
  // The loader gives up by itself after 20 s and reports false. Waiting 25 s lets that result
  // arrive, so a context that did not end fails the check below instead of timing out here.
  ASSERT_EQ(ended.wait_for(kPatience + 5s), std::future_status::ready);
  EXPECT_TRUE(ended.get()) << "the loader's context should end when the client leaves";
}

TEST(APIOverSockets, StopActionAbandonsTheDownload) {
  blockingLoader blocking;
  auto entered = blocking.entered.get_future();
  auto ended = blocking.ended.get_future();
  instance in(blocking.loader());
  // This client stays connected throughout, so its context can't end because the peer left.
  client waiting(in.port());
  waiting.post(in.port(), "api/getMetadata", "{}");
  ASSERT_EQ(entered.wait_for(kPatience), std::future_status::ready);

  auto quit = in.call("api/quit", "{}");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->first, 200);
  EXPECT_EQ(quit->second, "{\"ok\":true}\n");

  ASSERT_EQ(ended.wait_for(kPatience + 5s), std::future_status::ready);
  EXPECT_TRUE(ended.get()) << "the stop action should end the loader's context";
  EXPECT_EQ(in.quits, 1);
  // Unlike a client that has left, this one still gets an answer: the loader's error text, sent as
  // a 502.
  auto abandoned = waiting.response();
  ASSERT_TRUE(abandoned);
  EXPECT_EQ(abandoned->first, 502);
  EXPECT_EQ(abandoned->second, "{\"error\":\"ブックの取得を中断しました。\"}\n");
}

}  // namespace
}  // namespace glimro::web
