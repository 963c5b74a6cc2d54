// Test-only: a whole results answer, its cards made already, as JSON: the text that the API
// writes from the rows (resultsJSON of web/records_json.h) must equal it. A card that several
// groups share is written once and its text repeated.
#pragma once

#include <string>
#include <unordered_map>

#include "query/records.h"
#include "web/json/json_write.h"
#include "web/records_json.h"

namespace glimro::web::testing {

inline void writeResults(jsonWriter& out, const query::results& r) {
  std::unordered_map<const query::character*, std::string> written;
  out.beginObject();
  out.key("metadata");
  writeMetadata(out, r.Metadata);
  out.key("rolled").boolean(r.Rolled);
  out.key("groups").beginArray();
  for (const auto& group : r.Groups) {
    out.beginObject();
    out.key("slot").number(group.Slot);
    out.key("id").number(group.ID);
    out.key("characters").beginArray();
    for (const auto& card : group.Characters) {
      if (!card) continue;
      auto [at, fresh] = written.try_emplace(card.get());
      if (fresh) {
        jsonWriter one;
        writeCharacter(one, *card);
        at->second = one.take();
      }
      out.raw(at->second);
    }
    out.endArray();
    out.endObject();
  }
  out.endArray();
  out.endObject();
}

inline std::string resultsJSON(const query::results& r) {
  jsonWriter out;
  writeResults(out, r);
  return out.take();
}

}  // namespace glimro::web::testing
