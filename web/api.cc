// The API calls: the POST branch of the gate. The header is judged once (content type, route,
// method); the body is read once into its record, and one of the methods runs; query calls
// download the sheet, and the kept state's calls wait for its file, on a thread of their own.
#include "web/api.h"

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <utility>

#include "query/draw.h"
#include "query/metadata.h"
#include "query/random_face.h"
#include "query/roster.h"
#include "query/search.h"
#include "query/select_query.h"
#include "web/arguments.h"
#include "web/events.h"
#include "web/json/json_write.h"
#include "web/records_json.h"
#include "web/roster_json.h"

namespace glimro::web {
namespace {

constexpr std::string_view kNotJSON = "JSON形式で送信してください。";
constexpr std::string_view kBadRequest = "リクエストが正しくありません。";
constexpr std::string_view kNoKeeper = "設定と結果を保存する場所がありません。";
constexpr std::string_view kNotSaved = "設定と結果を保存できませんでした：";
constexpr std::string_view kNotCleared = "履歴を消去できませんでした：";
// What a body must declare itself as; parameters may follow.
constexpr std::string_view kJSONType = "application/json";
// The routes of the API, below the path prefix.
constexpr std::string_view kRoutePrefix = "api/";

reply errorReply(int code, std::string_view message) {
  reply r;
  writeError(r.Response, code, message);
  return r;
}

// {"ok":true}
reply okReply() {
  reply r;
  jsonWriter ok;
  ok.beginObject().key("ok").boolean(true).endObject();
  writeJSON(r.Response, 200, ok.take());
  return r;
}

// The request body record: one JSON object (or null) whose only member is "argument", then
// nothing but white space. The body is read once; the argument is a value of its tree.
result<json::tree> readBody(const httpRequest& request) {
  if (request.BodyTooLarge || request.Body.size() > kMaxBody) return fail("body too large");
  return json::parse(request.Body);
}

result<maybeValue> bodyArgument(const json::tree& body) {
  maybeValue argument;
  const std::array<json::valueMember, 1> declared = {{{"argument", nullptr, &argument}}};
  if (auto decoded = json::decodeRecord(json::rootOf(body), declared, json::undeclared::refuse);
      !decoded)
    return std::unexpected(decoded.error());
  return argument;
}

reply closePage(const application& app, const maybeValue& argument) {
  std::string client;
  const std::array<json::valueMember, 1> declared = {{{"client", &client, nullptr}}};
  if (!argument || !json::decodeRecord(*argument, declared, json::undeclared::ignore) ||
      !validClient(client))
    return errorReply(400, kBadClient);
  if (app.Pages != nullptr) app.Pages->detach(client, 0, std::chrono::steady_clock::now());
  return okReply();
}

// Everything a query call needs once its arguments have passed, owned by value: the gate's
// request and frame may be gone by the time the download ends.
struct queryWork {
  apiMethod Method;
  query::queryOptions Options;
  std::vector<query::requestItem> Items;
  std::int64_t Dice = 0;
  query::drawOptions Draw;
  context Context;
  std::function<result<sheet::snapshot>(const context&)> Load;
  std::function<result<sheet::snapshot>(const context&, std::string_view)> LoadSheet;

  httpResponse operator()() const {
    httpResponse response;
    auto loaded = LoadSheet ? LoadSheet(Context, Options.SheetName) : Load(Context);
    if (!loaded) {
      // No room in the reads' memory budget: busy, as when every worker is.
      const bool busy = loaded.error().is(errorKind::busy);
      writeError(response, busy ? 503 : 502, loaded.error().Message);
      if (busy) response.set("Retry-After", "1");
      return response;
    }
    // A selection fails as the reading does: the sheet (too many devices) or the stop is at
    // fault, not the request.
    auto selection =
        query::selectQuery(Context, *loaded, Options.SheetName, Options.Gender, Options.Device);
    if (!selection) {
      writeError(response, 502, selection.error().Message);
      return response;
    }
    const query::selection& selected = *selection;
    if (Method == apiMethod::getMetadata) {
      writeJSON(response, 200, metadataJSON(query::metadataOf(*loaded, selected)));
      return response;
    }
    if (selected.DeviceMissing) {
      writeError(response, 400, query::kDeviceNotFound);
      return response;
    }
    if (Method == apiMethod::listCharacters)
      return boundedAnswer(rosterJSON(*loaded, query::rosterOf(*loaded, selected)));
    if (Method == apiMethod::searchCharacters)
      return resultsAnswer(*loaded, query::searchRows(*loaded, selected, Items, false));
    auto rolled = Method == apiMethod::drawCharacters
                      ? query::drawRows(*loaded, selected, Dice, Draw, query::randomFace)
                      : query::rollRows(*loaded, selected, Dice, query::randomFace);
    if (!rolled) {
      writeError(response, 400, rolled.error().Message);
      return response;
    }
    return resultsAnswer(*loaded, *rolled);
  }

  // The answer is written once, straight from the rows, into the body. One that outgrows its
  // bound fails as the workbook's reading does: the sheet, not the request, is at fault.
  static httpResponse resultsAnswer(const sheet::snapshot& snap, const query::resultRows& rows) {
    return boundedAnswer(resultsJSON(snap, rows));
  }
  static httpResponse boundedAnswer(result<std::string> json) {
    httpResponse response;
    if (!json)
      writeError(response, 502, json.error().Message);
    else
      writeJSON(response, 200, std::move(*json));
    return response;
  }
};

reply queryCall(const application& app, const httpRequest& request, apiMethod m,
                const maybeValue& argument) {
  if (m == apiMethod::drawCharacters) {
    auto draw = drawArgument(argument);
    if (!draw) return errorReply(400, draw.error().Message);
    reply r;
    r.Work = queryWork{m,
                       std::move(draw->Options),
                       {},
                       draw->Count,
                       std::move(draw->Draw),
                       request.Context,
                       app.Load,
                       app.LoadSheet};
    return r;
  }
  auto parsed = queryArgument(m, argument);
  if (!parsed) return errorReply(400, parsed.error().Message);
  queryWork work{m, std::move(parsed->first), {}, 0, {}, request.Context, app.Load, app.LoadSheet};
  if (m == apiMethod::searchCharacters) {
    auto items = validateInputs(parsed->second);
    if (!items) return errorReply(400, items.error().Message);
    work.Items = std::move(*items);
  } else if (m == apiMethod::rollDice) {
    auto dice = validateDice(parsed->second);
    if (!dice) return errorReply(400, dice.error().Message);
    work.Dice = *dice;
  }
  reply r;
  r.Work = std::move(work);
  return r;
}

// The kept state's calls. They wait for each other on the keeper, so they run off the
// server's own threads, as query calls do.
reply stateCall(const application& app, apiMethod m, const maybeValue& argument) {
  stateKeeper* keeper = app.State;
  if (keeper == nullptr) return errorReply(503, kNoKeeper);
  std::optional<stateUpdate> update;
  if (m == apiMethod::saveState) {
    auto decoded = decodeUpdate(argument);
    if (!decoded) return errorReply(400, decoded.error().Message);
    update = std::move(*decoded);
  }
  reply r;
  r.Work = [keeper, m, update = std::move(update)]() {
    httpResponse response;
    if (m == apiMethod::loadState) {
      auto loaded = keeper->load();
      writeJSON(response, 200, loadedStateJSON(loaded.State, loaded.Ignored));
      return response;
    }
    auto done = m == apiMethod::saveState ? keeper->save(*update) : keeper->clear();
    if (!done) {
      writeError(
          response, 500,
          std::string(m == apiMethod::saveState ? kNotSaved : kNotCleared) + done.error().Message);
      return response;
    }
    return okReply().Response;
  };
  return r;
}

}  // namespace

std::expected<apiMethod, httpResponse> admitCall(const httpRequest& request,
                                                 std::string_view route) {
  // The content type is tested before the route, so every path answers 415 to other types.
  if (!request.header("Content-Type").value_or("").starts_with(kJSONType)) {
    return std::unexpected(errorReply(415, kNotJSON).Response);
  }
  std::optional<apiMethod> m;
  if (route.starts_with(kRoutePrefix)) m = methodNamed(route.substr(kRoutePrefix.size()));
  if (!m) return std::unexpected(refusal(404, kNotFound));
  return *m;
}

reply apiCall(const application& app, apiMethod method, const httpRequest& request) {
  auto body = readBody(request);
  if (!body) return errorReply(400, kBadRequest);
  auto argument = bodyArgument(*body);
  if (!argument) return errorReply(400, kBadRequest);

  switch (method) {
    case apiMethod::quit: {
      reply r = okReply();
      r.AfterSent = app.Quit;  // the page has its answer before the server stops
      return r;
    }
    case apiMethod::closePage:
      return closePage(app, *argument);
    case apiMethod::loadState:
    case apiMethod::saveState:
    case apiMethod::clearState:
      return stateCall(app, method, *argument);
    case apiMethod::getMetadata:
    case apiMethod::searchCharacters:
    case apiMethod::rollDice:
    case apiMethod::listCharacters:
    case apiMethod::drawCharacters:
      return queryCall(app, request, method, *argument);
  }
  return errorReply(400, kBadRequest);  // no method but the above is ever admitted
}

}  // namespace glimro::web
