/*
 * Writes query records as JSON into a jsonWriter that the caller passes down, so a nested record
 * lands inside the text of the record around it. The order of the calls is the order of the
 * members in the answer, which the tests compare as exact text. resultsJSON goes from row numbers
 * to text without collecting the cards first, and it checks the length against the limit after
 * each new card and before each repeated group.
 */
#include "web/records_json.h"

#include <algorithm>
#include <vector>

#include "query/character.h"

namespace glimro::web {

void writeMetadata(jsonWriter& out, const query::metadata& m) {
  out.beginObject();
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

std::string metadataJSON(const query::metadata& m) {
  jsonWriter out;
  writeMetadata(out, m);
  return out.take();
}

result<std::string> resultsJSON(const sheet::snapshot& snap, const query::resultRows& rows,
                                std::size_t limit) {
  jsonWriter out;
  // Strictly greater, so a text of exactly limit bytes is accepted.
  auto tooLarge = [&out, limit] { return out.text().size() > limit; };
  // Where the characters array of each group's rows was written, [From, To) of the text. The
  // groups are the request's few numbers, so a list serves.
  struct writtenRows {
    // A view, not a copy: it points at row numbers owned elsewhere, which must stay in place
    // during the call.
    std::span<const std::uint32_t> Rows;
    std::size_t From = 0;
    std::size_t To = 0;
  };
  std::vector<writtenRows> written;
  out.beginObject();
  out.key("metadata");
  writeMetadata(out, rows.Metadata);
  out.key("rolled").boolean(rows.Rolled);
  if (tooLarge()) return fail(kAnswerTooLarge);
  out.key("groups").beginArray();
  for (const query::groupRows& group : rows.Groups) {
    out.beginObject();
    out.key("slot").number(group.Slot);
    out.key("id").number(group.ID);
    out.key("characters");
    // Compares address and length, not the numbers themselves. Equal rows in separate storage are
    // written again, which gives the same text for more work.
    auto same = std::ranges::find_if(written, [&group](const writtenRows& w) {
      return w.Rows.data() == group.Rows.data() && w.Rows.size() == group.Rows.size();
    });
    // With a limit of 1000, 700 bytes written and a first array of 400, the sum of 1100 refuses
    // before anything is copied.
    if (same != written.end()) {
      // Checked before the copy: a repeated group is as large as the first.
      if (out.text().size() + (same->To - same->From) > limit) return fail(kAnswerTooLarge);
      out.again(same->From, same->To);
    } else {
      // Taken after the key, so the range covers the array alone and not slot or id, which belong
      // to each group.
      const std::size_t from = out.text().size();
      out.beginArray();
      for (std::uint32_t row : group.Rows) {
        writeCharacter(out, query::rowCard(snap, row));
        if (tooLarge()) return fail(kAnswerTooLarge);
      }
      out.endArray();
      written.push_back({group.Rows, from, out.text().size()});
    }
    out.endObject();
  }
  out.endArray();
  out.endObject();
  // The checks in the loop miss the closing brackets and the groups without cards, so the finished
  // text is measured once more.
  if (tooLarge()) return fail(kAnswerTooLarge);
  return out.take();
}

}  // namespace glimro::web
