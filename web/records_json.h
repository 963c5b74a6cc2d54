// The answer records as JSON: every member always present, in declared order under its JSON
// name, every list an array (empty, never null). Cannot fail; pure, any thread.
#pragma once

#include <string>

#include "query/records.h"
#include "web/json_write.h"

namespace glimro::web {

void writeMetadata(jsonWriter& out, const query::metadata& m);
void writeField(jsonWriter& out, const query::field& f);
void writeCharacter(jsonWriter& out, const query::character& c);
// A card that several groups share is written once and its text repeated.
void writeResults(jsonWriter& out, const query::results& r);

std::string metadataJSON(const query::metadata& m);
std::string resultsJSON(const query::results& r);

}  // namespace glimro::web
