// The arguments of the query calls: the filter triple with the method's payload, the list of
// numbers to look up and the number of dice. Refusals are error values carrying the message
// that the page shows. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "query/draw.h"
#include "query/query_options.h"
#include "query/request_item.h"
#include "web/api_method.h"
#include "web/json/json_value.h"

namespace glimro::web {

// The most numbers one search looks up.
inline constexpr std::size_t kMaxInputs = 10;
// The fewest and the most dice one roll throws.
inline constexpr std::int64_t kMinDice = 1;
inline constexpr std::int64_t kMaxDice = 10;

// A value of the API body, or nothing when the body left it out.
using maybeValue = std::optional<json::value>;

// Splits a query call's argument (the body's "argument", nothing when it was missing) into
// the filter options and the payload for `method` (getMetadata, searchCharacters or
// rollDice; listCharacters takes what getMetadata takes): the object form with its five members, or
// a legacy form whose options are the defaults (main sheet, no gender, no device). The payload is a
// value of the same tree.
result<std::pair<query::queryOptions, maybeValue>> queryArgument(apiMethod method,
                                                                 const maybeValue& argument);

// The numbers of a search: at most ten elements, null and blank ones skipped, each other one a
// number from 1 to 2^53 − 1 (JSON numbers as whole numbers, strings as written). Slots count
// every element, skipped ones included.
result<std::vector<query::requestItem>> validateInputs(const maybeValue& payload);

// The number of dice: a JSON integer from 1 to 10.
result<std::int64_t> validateDice(const maybeValue& payload);

// A draw with options: the query options, the number of dice and how the dice behave.
struct drawRequest {
  query::queryOptions Options;
  std::int64_t Count = 0;
  query::drawOptions Draw;
};

// The argument of a draw: an object with the three filter members (as the object form of
// queryArgument reads them), `count` (as validateDice reads it), and the options `distinct`
// and `existingOnly` (true or false; absent is false) and `keep` (an array of at most ten
// JSON integers from 1 to 2^53 − 1; absent is none). Nothing else, and no other form.
result<drawRequest> drawArgument(const maybeValue& argument);

}  // namespace glimro::web
