// The summary of one selection (the metadata record). Never fails; pure.
#pragma once

#include <chrono>
#include <string>

#include "query/records.h"
#include "query/select_query.h"
#include "sheet/snapshot.h"

namespace glimro::query {

// The metadata of a selection over snap. (Named metadataOf because the record is metadata.)
metadata metadataOf(const sheet::snapshot& snap, const selection& sel);

// A point in time in UTC, RFC 3339 with whole seconds: 2024-05-01T09:30:00Z.
std::string formatFetchedAt(std::chrono::system_clock::time_point at);

}  // namespace glimro::query
