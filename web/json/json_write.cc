/*
 * Builds JSON text by appending to one string. Every call that starts a value or a key first runs
 * separate(), which decides on the comma from two pieces of state: a stack with one flag per open
 * container, and a mark that a key was just written. Names and strings share one escaping routine.
 * Callers must pair each begin with its end and write a key before each member's value.
 */
#include "web/json/json_write.h"

#include "platform/utf8.h"

namespace glimro::web {

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters below.
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '<':
        out += "\\u003c";
        continue;
      case '>':
        out += "\\u003e";
        continue;
      case '&':
        out += "\\u0026";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Whatever the text's source (a file name, a sheet), what is written is UTF-8: a byte that
    // starts no well-formed sequence becomes U+FFFD.
    const utf8::sequence s = utf8::decode(text, i);
    if (s.Fault != utf8::fault::none) {
      utf8::append(out, utf8::kReplacement);
    } else if (s.Value == 0x2028 || s.Value == 0x2029) {
      // U+2028 and U+2029 end lines in JavaScript source.
      out += s.Value == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, s.Length));
    }
    // The loop adds the last step itself: a three-byte sequence at 5 moves i to 7, then to 8.
    i += s.Length - 1;
  }
  out.push_back('"');
}

std::string quoted(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

void jsonWriter::separate() {
  // key() has already placed the comma and cleared the container's flag, so the value after it
  // only uses up the mark.
  if (AfterKey) {
    AfterKey = false;
    return;
  }
  if (!First.empty()) {
    if (!First.back()) Out.push_back(',');
    First.back() = false;
  }
}

jsonWriter& jsonWriter::beginObject() {
  separate();
  Out.push_back('{');
  // Pushed after separate(), which must see the flag of the enclosing container, not this new one.
  First.push_back(true);
  return *this;
}

jsonWriter& jsonWriter::endObject() {
  Out.push_back('}');
  // Uncovers the outer container's flag, already cleared when this object began, so the next
  // sibling gets its comma.
  First.pop_back();
  return *this;
}

jsonWriter& jsonWriter::beginArray() {
  separate();
  Out.push_back('[');
  First.push_back(true);
  return *this;
}

jsonWriter& jsonWriter::endArray() {
  Out.push_back(']');
  First.pop_back();
  return *this;
}

jsonWriter& jsonWriter::key(std::string_view name) {
  separate();
  appendQuoted(Out, name);
  Out.push_back(':');
  AfterKey = true;
  return *this;
}

jsonWriter& jsonWriter::string(std::string_view text) {
  separate();
  appendQuoted(Out, text);
  return *this;
}

jsonWriter& jsonWriter::number(std::int64_t value) {
  separate();
  Out += std::to_string(value);
  return *this;
}

jsonWriter& jsonWriter::boolean(bool value) {
  separate();
  Out += value ? "true" : "false";
  return *this;
}

jsonWriter& jsonWriter::null() {
  separate();
  Out += "null";
  return *this;
}

jsonWriter& jsonWriter::raw(std::string_view json) {
  separate();
  Out += json;
  return *this;
}

// The offsets stay right even if separate() adds a comma, because appending does not shift earlier
// text.
jsonWriter& jsonWriter::again(std::size_t from, std::size_t to) {
  separate();
  // Room first: the text copied is the writer's own, which must not move while it is read.
  Out.reserve(Out.size() + (to - from));
  Out.append(Out.data() + from, to - from);
  return *this;
}

}  // namespace glimro::web
