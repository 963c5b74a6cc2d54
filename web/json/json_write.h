// The program's JSON writing rules: compact, members in the order written, "<", ">" and "&"
// escaped as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 \u2029, everything else
// UTF-8 as it stands; a text that is not UTF-8 has each malformed sequence written as U+FFFD,
// so that every JSON text written is UTF-8. Not thread-safe; one writer per answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace glimro::web {

// Appends the JSON string literal of text (quotes included) to out.
void appendQuoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// Builds one JSON value by appending to a text; commas are placed by the writer.
class jsonWriter {
 public:
  jsonWriter& beginObject();
  jsonWriter& endObject();
  jsonWriter& beginArray();
  jsonWriter& endArray();
  // The name of the next member of the current object.
  jsonWriter& key(std::string_view name);
  jsonWriter& string(std::string_view text);
  jsonWriter& number(std::int64_t value);
  jsonWriter& boolean(bool value);
  jsonWriter& null();
  // JSON text that is already valid (and UTF-8), written as it stands.
  jsonWriter& raw(std::string_view json);
  // Writes again, as the next value, the text this writer wrote between the offsets from and
  // to (a whole value, as text().size() gave them before and after it).
  jsonWriter& again(std::size_t from, std::size_t to);

  const std::string& text() const { return Out; }
  std::string take() { return std::move(Out); }

 private:
  void separate();
  std::string Out;
  std::vector<bool> First;  // per open container: no member written yet
  bool AfterKey = false;
};

}  // namespace glimro::web
