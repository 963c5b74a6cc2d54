/*
 * Turns query records into JSON through a jsonWriter. The write functions each append one complete
 * object to the caller's writer, so they nest as array elements or after a key; the two JSON
 * functions wrap them with a writer of their own and return its text. Member order in the output
 * is simply the order of the calls.
 */
#include "web/records_json.h"

#include <unordered_map>

namespace glimro::web {

void writeMetadata(jsonWriter& out, const query::metadata& m) {
  out.beginObject();
  // Chaining works because key() returns the writer; the nested object must be closed before the
  // next metadata key, or that key would land inside filters.
  out.key("filters").beginObject();
  out.key("sheetName").string(m.Filters.SheetName);
  out.key("gender").string(m.Filters.Gender);
  out.key("device").string(m.Filters.Device);
  out.endObject();
  out.key("filtered").boolean(m.Filtered);
  out.key("diceSides").number(m.DiceSides);
  out.key("matchedCount").number(m.MatchedCount);
  out.key("deviceOptions").beginArray();
  for (const auto& device : m.DeviceOptions) out.string(device);
  out.endArray();
  out.key("deviceMissing").boolean(m.DeviceMissing);
  out.key("sheetName").string(m.SheetName);
  out.key("sheetUrl").string(m.SheetURL);
  out.key("maxId").number(m.MaxID);
  out.key("characterCount").number(m.CharacterCount);
  out.key("uniqueCount").number(m.UniqueCount);
  out.key("missingCount").number(m.MissingCount);
  out.key("duplicateCount").number(m.DuplicateCount);
  out.key("invalidCount").number(m.InvalidCount);
  out.key("fetchedAt").string(m.FetchedAt);
  out.endObject();
}

void writeField(jsonWriter& out, const query::field& f) {
  out.beginObject();
  out.key("column").string(f.Column);
  out.key("label").string(f.Label);
  out.key("text").string(f.Text);
  out.key("link").string(f.Link);
  out.endObject();
}

void writeCharacter(jsonWriter& out, const query::character& c) {
  out.beginObject();
  out.key("id").number(c.ID);
  out.key("name").string(c.Name);
  out.key("rowNumber").number(c.RowNumber);
  out.key("imageUrl").string(c.ImageURL);
  out.key("imageLink").string(c.ImageLink);
  out.key("fields").beginArray();
  for (const auto& f : c.Fields) writeField(out, f);
  out.endArray();
  out.endObject();
}

void writeResults(jsonWriter& out, const query::results& r) {
  // Cards are shared between groups as one object each; their text is made once.
  std::unordered_map<const query::character*, std::string> written;
  out.beginObject();
  // Leaves the writer waiting for a value, which the object opened by writeMetadata() supplies
  // without a comma.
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
      // Skipped before the writer is touched, so a null card leaves no stray comma.
      if (!card) continue;
      // Keyed by address, not ID: two distinct cards with the same ID keep separate texts. The
      // addresses stay valid because r holds the cards throughout the call.
      auto [at, fresh] = written.try_emplace(card.get());
      if (fresh) {
        // A fresh writer has no open container, so the stored text carries no leading comma and
        // can be reused at any position.
        jsonWriter one;
        writeCharacter(one, *card);
        at->second = one.take();
      }
      // raw() places the comma that this position needs: none for the first card in a group, one
      // before each later card.
      out.raw(at->second);
    }
    out.endArray();
    out.endObject();
  }
  out.endArray();
  out.endObject();
}

std::string metadataJSON(const query::metadata& m) {
  jsonWriter out;
  writeMetadata(out, m);
  // Moves the text out, which is fine as the writer ends here.
  return out.take();
}

std::string resultsJSON(const query::results& r) {
  jsonWriter out;
  writeResults(out, r);
  return out.take();
}

}  // namespace glimro::web
