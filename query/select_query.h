// Selection: narrows a snapshot by gender and owned device and numbers the matching rows.
// Never fails; the receiver is left unchanged and the result shares its read data. Pure, so
// any thread may call it on a snapshot it owns.
#pragma once

#include <string_view>

#include "sheet/snapshot.h"

namespace glimro::query {

// A new snapshot with the query state for (sheetName, gender, device) filled in. Without a
// condition a number means the sheet's own number; with one, the matching rows are ordered by
// number, then sheet row, and numbered 1…n. The device list comes from every row of the main
// sheet, whatever the conditions. Sheet texts are trimmed before comparing; the arguments are
// compared as given.
sheet::snapshot selectQuery(const sheet::snapshot& snap, std::string_view sheetName,
                            std::string_view gender, std::string_view device);

}  // namespace glimro::query
