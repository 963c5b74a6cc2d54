// Test-only: search and roll as whole answers, every card made at once and shared by the
// groups that name its row. The API writes its answers from the rows instead
// (web/records_json.h); tests compare that text with the one of these answers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>

#include "platform/error.h"
#include "query/character.h"
#include "query/records.h"
#include "query/request_item.h"
#include "query/search.h"
#include "query/select_query.h"
#include "sheet/snapshot.h"

namespace glimro::query::testing {

// The answer with its cards: each row's card is built once and shared by every group that
// names the row.
inline results withCards(const sheet::snapshot& snap, const resultRows& rows) {
  results answer;
  answer.Metadata = rows.Metadata;
  answer.Rolled = rows.Rolled;
  answer.Groups.reserve(rows.Groups.size());
  std::unordered_map<std::uint32_t, std::shared_ptr<const character>> cards;
  for (const groupRows& g : rows.Groups) {
    resultGroup group{g.Slot, g.ID, {}};
    for (std::uint32_t row : g.Rows) {
      auto [it, added] = cards.try_emplace(row);
      if (added) it->second = std::make_shared<const character>(rowCard(snap, row));
      group.Characters.push_back(it->second);
    }
    answer.Groups.push_back(std::move(group));
  }
  return answer;
}

// searchRows and rollRows with their cards.
inline results search(const sheet::snapshot& snap, const selection& sel,
                      std::span<const requestItem> items, bool rolled) {
  return withCards(snap, searchRows(snap, sel, items, rolled));
}

inline result<results> roll(const sheet::snapshot& snap, const selection& sel, std::int64_t count,
                            const faceFunction& face) {
  auto rows = rollRows(snap, sel, count, face);
  if (!rows) return fail(std::move(rows.error()));
  return withCards(snap, *rows);
}

}  // namespace glimro::query::testing
