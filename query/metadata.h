// The summary of one selection (the metadata record). Never fails; pure.
#pragma once

#include <chrono>
#include <string>

#include "query/records.h"
#include "sheet/snapshot.h"

namespace glimro::query {

// The metadata of a selected snapshot. A snapshot that was never selected is first selected
// without conditions on its own sheet. (Named metadataOf because the record is metadata.)
metadata metadataOf(const sheet::snapshot& snap);

// A point in time in UTC, RFC 3339 with whole seconds: 2024-05-01T09:30:00Z.
std::string formatFetchedAt(std::chrono::system_clock::time_point at);

}  // namespace glimro::query
