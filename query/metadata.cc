/*
 * Flattens a selection and its snapshot into one summary record. The conditions, match count and
 * devices are copied from the selection, while the sheet counts come from the snapshot and so
 * ignore the conditions. The selection must have been made from that same snapshot, or the two
 * halves would describe different data.
 */
#include "query/metadata.h"

#include <cstdio>

#include "query/select_query.h"
#include "sheet/service.h"

namespace glimro::query {

std::string formatFetchedAt(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970: 500 ms before the epoch gives 23:59:59 of the
  // previous day, where truncation would give midnight of 1970-01-01.
  const auto whole = floor<seconds>(at);
  const auto day = floor<days>(whole);
  const year_month_day date(day);
  const hh_mm_ss time(whole - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

metadata metadataOf(const sheet::snapshot& snap, const selection& sel) {
  metadata m;
  m.Filters = sel.Options;
  m.Filtered = sel.Filtered;
  m.DiceSides = diceSides(snap, sel);
  m.MatchedCount = sel.MatchedCount;
  m.DeviceOptions = sel.DeviceOptions;
  m.DeviceMissing = sel.DeviceMissing;
  m.SheetName = snap.sourceName();
  m.SheetURL = sheet::sheetLink(snap.SheetID);
  m.MaxID = snap.MaxID;
  // Counts come from the sizes of the index, never from another pass over the rows.
  const auto rows = static_cast<std::int64_t>(snap.rows().size());
  const auto unique = snap.Data ? static_cast<std::int64_t>(snap.Data->ByID.size()) : 0;
  m.CharacterCount = rows;
  m.UniqueCount = unique;
  // For the numbers 1, 2, 2, 5 this is 5 − 3 = 2 missing and 4 − 3 = 1 duplicate.
  m.MissingCount = snap.MaxID - unique;
  m.DuplicateCount = rows - unique;
  m.InvalidCount = snap.Invalid;
  m.FetchedAt = formatFetchedAt(snap.FetchedAt);
  return m;
}

}  // namespace glimro::query
