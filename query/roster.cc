/*
 * Lists a selection's rows as bare indexes and makes each entry from the snapshot only when asked.
 */
#include "query/roster.h"

#include "query/character.h"
#include "query/metadata.h"

namespace glimro::query {

roster rosterOf(const sheet::snapshot& snap, const selection& sel) {
  roster out;
  out.Metadata = metadataOf(snap, sel);
  out.Filtered = sel.Filtered;
  if (sel.Filtered) {
    // The order must stay as it is, because rosterEntryAt derives the position from the index: k =
    // 0 is position 1.
    out.Rows = sel.Positions;
  } else if (snap.Data) {
    out.Rows.reserve(snap.Data->Rows.size());
    snap.Data->ByID.forEach([&out](std::int64_t, std::span<const std::uint32_t> rows) {
      out.Rows.insert(out.Rows.end(), rows.begin(), rows.end());
    });
  }
  return out;
}

rosterEntry rosterEntryAt(const sheet::snapshot& snap, const roster& r, std::size_t k) {
  const std::uint32_t row = r.Rows[k];
  return {snap.rows()[row].ID, r.Filtered ? static_cast<std::int64_t>(k) + 1 : 0,
          characterName(snap, row)};
}

}  // namespace glimro::query
