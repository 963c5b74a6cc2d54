/*
 * Turns the JSON argument of a query call into checked values, or into an error whose message can
 * be shown as it stands. queryArgument separates the filter options from the method's payload, and
 * the caller then gives that payload to validateInputs or validateDice, so a bad filter is
 * reported before a bad payload. drawArgument does both steps at once for a draw. No state is kept
 * between calls, but a returned payload belongs to the parsed tree, which has to outlive it.
 */
#include "web/arguments.h"

#include <algorithm>
#include <array>
#include <optional>

#include "sheet/layout.h"
#include "sheet/text.h"

namespace glimro::web {
namespace {

constexpr std::string_view kBadConditions = "検索条件が正しくありません。";
constexpr std::string_view kSingleSheetConditions =
    "ペルキア単体では性別・所持デバイスを指定できません。";
constexpr std::string_view kTooManyInputs = "番号は最大10件まで指定してください。";
constexpr std::string_view kNoInputs = "番号を1件以上入力してください。";
constexpr std::string_view kBadDice = "ダイスの個数は1〜10個で指定してください。";
constexpr std::string_view kBadDrawOptions = "ダイスの振り方の指定が正しくありません。";

// The bare unexpected converts to a status as well as to a result of whatever type, so every check
// here can return it directly.
std::unexpected<error> refuse(std::string_view message) { return fail(std::string(message)); }

std::string positionMessage(std::size_t position) {
  return "入力" + std::to_string(position) + "には1以上の整数を入力してください。";
}

// Null for a filter member is refused when spelled exactly; decodeRecord lets it leave the
// default in place.
bool nullFilter(const json::value& object) {
  auto list = object.members();
  if (!list) return false;
  for (std::string_view name : {"sheetName", "gender", "device"}) {
    // Searching from the back lets the last exact spelling decide: {"gender":null,"gender":"女"}
    // passes, while a value followed by null is refused.
    auto last =
        std::find_if(list->rbegin(), list->rend(), [&](const auto& m) { return m.first == name; });
    if (last != list->rend() && last->second.isNull()) return true;
  }
  return false;
}

// The sheet is a known one, the gender one of the three, and the single sheet unfiltered.
status checkOptions(const query::queryOptions& options) {
  std::optional<sheet::sheetKind> kind = sheet::knownSheet(options.SheetName);
  if (!kind) return refuse(kBadConditions);
  if (!options.Gender.empty() && options.Gender != "男" && options.Gender != "女")
    return refuse(kBadConditions);
  // Nothing is trimmed, so even a device of one space counts as a filter and is refused here.
  if (*kind == sheet::sheetKind::single && (!options.Gender.empty() || !options.Device.empty()))
    return refuse(kSingleSheetConditions);
  return {};
}

// true or false; absent is false, anything else (null, 1, "true") nothing.
std::optional<bool> flag(const maybeValue& v) {
  // Success may hold false, so callers test the optional itself and not the value inside it.
  if (!v) return false;
  if (v->kindOf() != json::kind::boolean) return std::nullopt;
  return v->text() == "true";
}

// At most ten JSON integers from 1 to 2^53 − 1; absent is none.
std::optional<std::vector<std::int64_t>> keptNumbers(const maybeValue& v) {
  std::vector<std::int64_t> numbers;
  if (!v) return numbers;
  auto list = v->elements();
  if (!list || list->size() > static_cast<std::size_t>(kMaxDice)) return std::nullopt;
  for (const json::value& element : *list) {
    // Without this check a string such as "4" would reach the decoder by its text.
    if (element.kindOf() != json::kind::number) return std::nullopt;
    auto n = json::decodeInt64(element.text());
    if (!n || *n < 1 || *n > sheet::kMaxNumber) return std::nullopt;
    numbers.push_back(*n);
  }
  return numbers;
}

}  // namespace

result<std::pair<query::queryOptions, maybeValue>> queryArgument(apiMethod method,
                                                                 const maybeValue& argument) {
  query::queryOptions options{std::string(sheet::kMainSheet), "", ""};
  // The whole argument is the payload unless a member replaces it below; this carries the bare
  // forms, such as ["3",5] for a search or 3 for a roll.
  maybeValue payload = argument;
  if (argument && argument->kindOf() == json::kind::object) {
    maybeValue inputs, count;
    const std::array<json::valueMember, 5> declared = {{
        {"sheetName", &options.SheetName, nullptr},
        {"gender", &options.Gender, nullptr},
        {"device", &options.Device, nullptr},
        {"inputs", nullptr, &inputs},
        {"count", nullptr, &count},
    }};
    if (!json::decodeRecord(*argument, declared, json::undeclared::refuse))
      return refuse(kBadConditions);
    // Has to be asked separately, because decodeRecord succeeds on a null and leaves the default
    // option standing.
    if (nullFilter(*argument)) return refuse(kBadConditions);
    // A member left out gives an empty payload, which the validator refuses later.
    if (method == apiMethod::searchCharacters) payload = inputs;
    if (method == apiMethod::rollDice) payload = count;
  } else if (method != apiMethod::searchCharacters && method != apiMethod::rollDice) {
    if (argument && !argument->isNull()) return refuse(kBadConditions);
  }

  if (auto checked = checkOptions(options); !checked) return std::unexpected(checked.error());
  return std::pair{std::move(options), std::move(payload)};
}

result<std::vector<query::requestItem>> validateInputs(const maybeValue& payload) {
  if (!payload) return refuse(kTooManyInputs);
  auto list = payload->elements();
  // The length is judged before blanks are skipped, so eleven nulls are refused as too many.
  if (!list || list->size() > kMaxInputs) return refuse(kTooManyInputs);

  std::vector<query::requestItem> items;
  for (std::size_t p = 0; p < list->size(); ++p) {
    const json::value& element = (*list)[p];
    std::string candidate;
    switch (element.kindOf()) {
      case json::kind::null:
        // Leaves the switch and goes on to the next element, whereas break leads to the number
        // check below.
        continue;
      case json::kind::string:
        candidate = element.text();
        // Trimming serves only the test for blankness; the candidate itself keeps its spaces.
        if (sheet::trimSpace(candidate).empty()) continue;
        break;  // a string is taken as written, never as a whole number
      case json::kind::number:
        // 12.0 and 1.2e1 both become 12 here.
        candidate = sheet::normaliseWholeNumber(element.text());
        break;
      default:
        break;  // true, false, objects and arrays are no number
    }
    auto number = sheet::positiveInteger(candidate);
    // Slots start at 0 and messages at 1: in [null,"x"] the failing element has p = 1 and is
    // reported as 2.
    if (!number) return fail(positionMessage(p + 1));
    items.push_back({static_cast<std::int64_t>(p), *number});
  }
  if (items.empty()) return refuse(kNoInputs);
  return items;
}

result<std::int64_t> validateDice(const maybeValue& payload) {
  if (!payload) return refuse(kBadDice);
  std::int64_t count = 0;  // null leaves it at zero
  if (!payload->isNull()) {
    if (payload->kindOf() != json::kind::number) return refuse(kBadDice);
    // 3.0, 1e1 and integers too large for 64 bits do not decode and are refused.
    auto n = json::decodeInt64(payload->text());
    if (!n) return refuse(kBadDice);
    count = *n;
  }
  if (count < kMinDice || count > kMaxDice) return refuse(kBadDice);
  return count;
}

result<drawRequest> drawArgument(const maybeValue& argument) {
  drawRequest request{{std::string(sheet::kMainSheet), "", ""}, 0, {}};
  if (!argument || argument->kindOf() != json::kind::object) return refuse(kBadConditions);
  maybeValue count, distinct, existingOnly, keep;
  const std::array<json::valueMember, 7> declared = {{
      {"sheetName", &request.Options.SheetName, nullptr},
      {"gender", &request.Options.Gender, nullptr},
      {"device", &request.Options.Device, nullptr},
      {"count", nullptr, &count},
      {"distinct", nullptr, &distinct},
      {"existingOnly", nullptr, &existingOnly},
      {"keep", nullptr, &keep},
  }};
  if (!json::decodeRecord(*argument, declared, json::undeclared::refuse) || nullFilter(*argument))
    return refuse(kBadConditions);
  if (auto checked = checkOptions(request.Options); !checked)
    return std::unexpected(checked.error());
  // The count is judged before the options, so {"count":11,"distinct":1} gets the dice message.
  auto dice = validateDice(count);
  if (!dice) return std::unexpected(dice.error());
  request.Count = *dice;
  auto d = flag(distinct), e = flag(existingOnly);
  auto k = keptNumbers(keep);
  if (!d || !e || !k) return refuse(kBadDrawOptions);
  request.Draw = {*d, *e, std::move(*k)};
  return request;
}

}  // namespace glimro::web
