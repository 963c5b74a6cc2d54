// The answer records as JSON: every member always present, in declared order under its JSON
// name, every list an array (empty, never null). Pure, any thread. Writing records cannot
// fail; an answer written from rows fails, with kAnswerTooLarge, when it outgrows its bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "query/records.h"
#include "sheet/snapshot.h"
#include "web/json/json_write.h"

namespace glimro::web {

// Bytes of JSON in one results answer: some 16,000 cards, more than a page can show.
inline constexpr std::size_t kMaxAnswerBytes = 16'777'216;
// The refusal of a larger answer.
inline constexpr std::string_view kAnswerTooLarge = "検索結果のサイズが上限を超えています。";

void writeMetadata(jsonWriter& out, const query::metadata& m);
void writeField(jsonWriter& out, const query::field& f);
void writeCharacter(jsonWriter& out, const query::character& c);

std::string metadataJSON(const query::metadata& m);

// The results answer of rows, written from the rows: each card is made, written and dropped in
// turn, and a group that names the same rows as an earlier group repeats that group's text.
// Fails with kAnswerTooLarge as soon as the text passes limit bytes, having made at most one
// card too many; snap is the snapshot that rows views.
result<std::string> resultsJSON(const sheet::snapshot& snap, const query::resultRows& rows,
                                std::size_t limit = kMaxAnswerBytes);

}  // namespace glimro::web
