// The roster answer as JSON: {"metadata": …, "entries": [{"id", "position", "name"}, …]},
// every member always present, in that order. Pure, any thread. Fails with kAnswerTooLarge
// when the text outgrows its bound, as a results answer does.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.h"
#include "query/roster.h"
#include "sheet/snapshot.h"
#include "web/records_json.h"

namespace glimro::web {

// The roster's text, written entry by entry from its rows over snap; fails as soon as the
// text passes limit bytes.
result<std::string> rosterJSON(const sheet::snapshot& snap, const query::roster& r,
                               std::size_t limit = kMaxAnswerBytes);

}  // namespace glimro::web
