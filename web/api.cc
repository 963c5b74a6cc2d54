// The API calls: the POST branch of the gate. Checks the content type, the route and the body,
// then runs one of the five methods; query calls download the sheet on a thread of their own.
#include "web/api.h"

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "query/metadata.h"
#include "query/random_face.h"
#include "query/search.h"
#include "query/select_query.h"
#include "web/arguments.h"
#include "web/events.h"
#include "web/records_json.h"

namespace glimro::web {
namespace {

constexpr std::string_view kNotJSON = "JSON形式で送信してください。";
constexpr std::string_view kBadRequest = "リクエストが正しくありません。";
constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kOK = R"({"ok":true})";

// What a body must declare itself as; parameters may follow.
constexpr std::string_view kJSONType = "application/json";
// The routes of the API, below the path prefix.
constexpr std::string_view kRoutePrefix = "api/";

enum class method { quit, rollDice, closePage, getMetadata, searchCharacters };

std::optional<method> methodNamed(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, method>, 5> kMethods{{
      {"quit", method::quit},
      {"rollDice", method::rollDice},
      {"closePage", method::closePage},
      {"getMetadata", method::getMetadata},
      {"searchCharacters", method::searchCharacters},
  }};
  for (auto [n, m] : kMethods)
    if (n == name) return m;
  return std::nullopt;
}

reply errorReply(int status, std::string_view message) {
  reply r;
  writeError(r.Response, status, message);
  return r;
}

reply okReply() {
  reply r;
  writeJSON(r.Response, 200, std::string(kOK));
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
  if (app.pages != nullptr) app.pages->detach(client, 0, std::chrono::steady_clock::now());
  return okReply();
}

// Everything a query call needs once its arguments have passed, owned by value: the gate's
// request and frame may be gone by the time the download ends.
struct queryWork {
  method Method;
  query::queryOptions Options;
  std::vector<query::requestItem> Items;
  std::int64_t Dice = 0;
  context Context;
  std::function<result<sheet::snapshot>(const context&)> Load;
  std::function<result<sheet::snapshot>(const context&, std::string_view)> LoadSheet;

  httpResponse operator()() const {
    httpResponse response;
    auto loaded = LoadSheet ? LoadSheet(Context, Options.SheetName) : Load(Context);
    if (!loaded) {
      writeError(response, 502, loaded.error().Message);
      return response;
    }
    const query::selection selected =
        query::selectQuery(*loaded, Options.SheetName, Options.Gender, Options.Device);
    if (Method == method::getMetadata) {
      writeJSON(response, 200, metadataJSON(query::metadataOf(*loaded, selected)));
      return response;
    }
    if (selected.DeviceMissing) {
      writeError(response, 400, query::kDeviceNotFound);
      return response;
    }
    if (Method == method::searchCharacters)
      return resultsAnswer(*loaded, query::searchRows(*loaded, selected, Items, false));
    auto rolled = query::rollRows(*loaded, selected, Dice, query::randomFace);
    if (!rolled) {
      writeError(response, 400, rolled.error().Message);
      return response;
    }
    return resultsAnswer(*loaded, *rolled);
  }

  // The answer is written once, straight from the rows, into the body. One that outgrows its
  // bound fails as the workbook's reading does: the sheet, not the request, is at fault.
  static httpResponse resultsAnswer(const sheet::snapshot& snap, const query::resultRows& rows) {
    httpResponse response;
    auto json = resultsJSON(snap, rows);
    if (!json)
      writeError(response, 502, json.error().Message);
    else
      writeJSON(response, 200, std::move(*json));
    return response;
  }
};

reply queryCall(const application& app, const httpRequest& request, method m, std::string_view name,
                const maybeValue& argument) {
  auto parsed = queryArgument(name, argument);
  if (!parsed) return errorReply(400, parsed.error().Message);
  queryWork work{m, std::move(parsed->first), {}, 0, request.Context, app.load, app.loadSheet};
  if (m == method::searchCharacters) {
    auto items = validateInputs(parsed->second);
    if (!items) return errorReply(400, items.error().Message);
    work.Items = std::move(*items);
  } else if (m == method::rollDice) {
    auto dice = validateDice(parsed->second);
    if (!dice) return errorReply(400, dice.error().Message);
    work.Dice = *dice;
  }
  reply r;
  r.Work = std::move(work);
  return r;
}

}  // namespace

reply apiCall(const application& app, httpRequest& request) {
  // The content type is tested before the route, so every path answers 415 to other types.
  if (!request.header("Content-Type").value_or("").starts_with(kJSONType))
    return errorReply(415, kNotJSON);

  std::string_view rest = request.Path;
  if (!rest.starts_with(app.prefix) || !rest.substr(app.prefix.size()).starts_with(kRoutePrefix)) {
    reply r;
    plainError(r.Response, 404, kNotFound);
    return r;
  }
  std::string_view name = rest.substr(app.prefix.size() + kRoutePrefix.size());
  auto m = methodNamed(name);
  if (!m) {
    reply r;
    plainError(r.Response, 404, kNotFound);
    return r;
  }

  // Everything before this point is judged from the header: only an admitted call has its
  // body read.
  if (request.BodyUnread) {
    reply r;
    r.WithBody = [&app](httpRequest& withBody) { return apiCall(app, withBody); };
    return r;
  }
  auto body = readBody(request);
  if (!body) return errorReply(400, kBadRequest);
  auto argument = bodyArgument(*body);
  if (!argument) return errorReply(400, kBadRequest);

  switch (*m) {
    case method::quit: {
      reply r = okReply();
      r.AfterSent = app.quit;  // the page has its answer before the server stops
      return r;
    }
    case method::closePage:
      return closePage(app, *argument);
    default:
      return queryCall(app, request, *m, name, *argument);
  }
}

}  // namespace glimro::web
