/*
 * Turns numbers into the rows they name. A roll checks the selection, draws its dice into request
 * items and hands them to searchRows, so rolled and typed numbers are looked up alike.
 */
#include "query/search.h"

#include <algorithm>
#include <vector>

#include "query/metadata.h"
#include "query/select_query.h"

namespace glimro::query {
namespace {

// Room reserved for the dice of one roll; the arguments allow at most ten.
constexpr std::int64_t kReservedDice = 16;

}  // namespace

resultRows searchRows(const sheet::snapshot& snap, const selection& sel,
                      std::span<const requestItem> items, bool rolled) {
  resultRows answer;
  answer.Metadata = metadataOf(snap, sel);
  answer.Rolled = rolled;
  answer.Groups.reserve(items.size());
  for (const requestItem& item : items)
    answer.Groups.push_back({item.Slot, item.ID, target(snap, sel, item.ID)});
  return answer;
}

result<resultRows> rollRows(const sheet::snapshot& snap, const selection& sel, std::int64_t count,
                            const faceFunction& face) {
  // Tested first because a missing device also leaves no matches and no faces, and a later check
  // would report the wrong cause.
  if (sel.DeviceMissing) return fail(kDeviceNotFound);
  if (sel.Filtered && sel.MatchedCount == 0) return fail(kNoMatch);
  const std::int64_t sides = diceSides(snap, sel);
  if (sides <= 0) return fail(kNoValidNumber);
  std::vector<requestItem> items;
  // A negative count reserves nothing instead of turning into a huge size; a count above the cap
  // just lets the vector grow.
  items.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, kReservedDice)));
  for (std::int64_t die = 0; die < count; ++die) {
    auto number = face(sides);
    if (!number) return fail(std::move(number.error()));
    if (*number < 1 || *number > sides) return fail(kFaceOutOfRange);
    items.push_back({die, *number});
  }
  // items may die here: the groups copy slot and number, and their rows view only snap and sel.
  return searchRows(snap, sel, items, true);
}

}  // namespace glimro::query
