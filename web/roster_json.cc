/*
 * Writes the roster through one jsonWriter, making each entry from the snapshot at its turn and
 * measuring the text after it, so an oversized roster stops early.
 */
#include "web/roster_json.h"

namespace glimro::web {

result<std::string> rosterJSON(const sheet::snapshot& snap, const query::roster& r,
                               std::size_t limit) {
  jsonWriter out;
  out.beginObject();
  out.key("metadata");
  writeMetadata(out, r.Metadata);
  out.key("entries").beginArray();
  for (std::size_t k = 0; k < r.Rows.size(); ++k) {
    const query::rosterEntry entry = query::rosterEntryAt(snap, r, k);
    out.beginObject();
    out.key("id").number(entry.ID);
    out.key("position").number(entry.Position);
    out.key("name").string(entry.Name);
    out.endObject();
    if (out.text().size() > limit) return fail(std::string(kAnswerTooLarge));
  }
  out.endArray();
  out.endObject();
  // Covers the closing brackets, and the metadata when there are no rows.
  if (out.text().size() > limit) return fail(std::string(kAnswerTooLarge));
  return out.take();
}

}  // namespace glimro::web
