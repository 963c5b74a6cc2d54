#include "web/arguments.h"

#include <array>
#include <optional>

#include "sheet/text.h"
#include "web/json_read.h"

namespace glimro::web {
namespace {

constexpr std::string_view kBadConditions = "検索条件が正しくありません。";
constexpr std::string_view kSingleSheetConditions =
    "ペルキア単体では性別・所持デバイスを指定できません。";
constexpr std::string_view kTooManyInputs = "番号は最大10件まで指定してください。";
constexpr std::string_view kNoInputs = "番号を1件以上入力してください。";
constexpr std::string_view kBadDice = "ダイスの個数は1〜10個で指定してください。";

std::unexpected<error> refuse(std::string_view message) { return fail(std::string(message)); }

std::string_view trimJSONSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  std::size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

bool isNull(std::string_view raw) { return trimJSONSpace(raw) == "null"; }

std::string positionMessage(std::size_t position) {
  return "入力" + std::to_string(position) + "には1以上の整数を入力してください。";
}

}  // namespace

result<std::pair<sheet::queryOptions, std::string>> queryArgument(std::string_view method,
                                                                  std::string_view argument) {
  sheet::queryOptions options{std::string(sheet::kMainSheet), "", ""};
  std::string payload(argument);
  if (trimJSONSpace(argument).starts_with('{')) {
    std::optional<std::string> inputs, count;
    const std::array<json::recordMember, 5> declared = {{
        {"sheetName", &options.SheetName, nullptr},
        {"gender", &options.Gender, nullptr},
        {"device", &options.Device, nullptr},
        {"inputs", nullptr, &inputs},
        {"count", nullptr, &count},
    }};
    auto value = json::readWhole(argument);
    if (!value || !json::decodeRecord(*value, declared, json::undeclared::refuse))
      return refuse(kBadConditions);
    // Null for a filter member is refused when spelled exactly; the record above lets it
    // leave the default in place.
    if (auto list = json::members(*value)) {
      for (std::string_view name : {"sheetName", "gender", "device"}) {
        auto raw = json::lastExact(*list, name);
        if (raw && isNull(*raw)) return refuse(kBadConditions);
      }
    }
    if (method == "searchCharacters") payload = inputs.value_or("");
    if (method == "rollDice") payload = count.value_or("");
  } else if (method != "searchCharacters" && method != "rollDice") {
    if (!trimJSONSpace(argument).empty() && !isNull(argument)) return refuse(kBadConditions);
  }

  if (!sheet::isKnownSheet(options.SheetName)) return refuse(kBadConditions);
  if (!options.Gender.empty() && options.Gender != "男" && options.Gender != "女")
    return refuse(kBadConditions);
  if (options.SheetName == sheet::kSingleSheet &&
      (!options.Gender.empty() || !options.Device.empty()))
    return refuse(kSingleSheetConditions);
  return std::pair{std::move(options), std::move(payload)};
}

result<std::vector<query::requestItem>> validateInputs(std::string_view payload) {
  auto value = json::readWhole(payload);
  if (!value) return refuse(kTooManyInputs);
  auto list = json::elements(*value);
  if (!list || list->size() > kMaxInputs) return refuse(kTooManyInputs);

  std::vector<query::requestItem> items;
  for (std::size_t p = 0; p < list->size(); ++p) {
    std::string_view element = (*list)[p];
    std::string candidate;
    switch (json::kindOf(element)) {
      case json::kind::null:
        continue;
      case json::kind::string:
        candidate = json::decodeString(element);
        if (sheet::trimSpace(candidate).empty()) continue;
        break;  // a string is taken as written, never as a whole number
      case json::kind::number:
        candidate = sheet::normaliseWholeNumber(element);
        break;
      default:
        break;  // true, false, objects and arrays are no number
    }
    auto number = sheet::positiveInteger(candidate);
    if (!number) return fail(positionMessage(p + 1));
    items.push_back({static_cast<std::int64_t>(p), *number});
  }
  if (items.empty()) return refuse(kNoInputs);
  return items;
}

result<std::int64_t> validateDice(std::string_view payload) {
  auto value = json::readWhole(payload);
  if (!value) return refuse(kBadDice);
  std::int64_t count = 0;  // null leaves it at zero
  if (json::kindOf(*value) != json::kind::null) {
    auto n = json::decodeInt64(*value);
    if (!n) return refuse(kBadDice);
    count = *n;
  }
  if (count < kMinDice || count > kMaxDice) return refuse(kBadDice);
  return count;
}

}  // namespace glimro::web
