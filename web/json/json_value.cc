#include "web/json/json_value.h"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>

#include "platform/utf8.h"

namespace glimro::web::json {
namespace {

using errorCode = boost::system::error_code;
using boostView = boost::json::string_view;

// The text with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
// Escapes are decoded by the parser before this; raw bytes in a string may be anything.
std::string validUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::sequence s = utf8::decode(text, i);
    if (s.Fault == utf8::fault::none) {
      out.append(text.substr(i, s.Length));
    } else {
      utf8::append(out, utf8::kReplacement);
    }
    i += s.Length;
  }
  return out;
}

// Whether a member name matches a declared (ASCII) name under simple case folding.
bool equalFold(std::string_view name, std::string_view declared) {
  auto lower = [](char32_t c) -> char32_t {
    return c >= U'A' && c <= U'Z' ? static_cast<char32_t>(c + 32) : c;
  };
  std::size_t i = 0;
  for (char d : declared) {
    if (i >= name.size()) return false;
    const utf8::sequence s = utf8::decode(name, i);
    char32_t r = s.Value;
    i += s.Length;
    if (r == 0x017F) r = 's';  // LATIN SMALL LETTER LONG S
    if (r == 0x212A) r = 'k';  // KELVIN SIGN
    if (lower(r) != lower(static_cast<unsigned char>(d))) return false;
  }
  return i == name.size();
}

// The declared member that a member named `name` goes to: the one named exactly so, else the
// first that matches without regard to letter case; null when none does.
const valueMember* declaredMember(std::string_view name, std::span<const valueMember> declared) {
  for (const valueMember& d : declared)
    if (d.Name == name) return &d;
  for (const valueMember& d : declared)
    if (equalFold(name, d.Name)) return &d;
  return nullptr;
}

// Whether nothing but JSON white space is left.
bool cleanEnd(std::string_view rest) {
  return rest.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// Builds the tree as the parser reports values, in document order.
struct builder {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  tree Out;
  std::vector<std::size_t> Open;  // the containers not yet closed
  std::string Name;               // the member name for the next value
  std::string Part;               // the pieces of a string, key or number so far

  void add(kind k, std::string text) {
    std::size_t index = Out.Nodes.size();
    Out.Nodes.push_back({k, std::move(Name), std::move(text), index + 1});
    Name.clear();
  }
  void open(kind k) {
    Open.push_back(Out.Nodes.size());
    add(k, {});
  }
  void close() {
    Out.Nodes[Open.back()].End = Out.Nodes.size();
    Open.pop_back();
  }
  std::string takePart(boostView last) {
    Part.append(last.data(), last.size());
    std::string whole = std::move(Part);
    Part.clear();
    return whole;
  }

  bool on_document_begin(errorCode&) { return true; }
  bool on_document_end(errorCode&) { return true; }
  bool on_array_begin(errorCode&) { return open(kind::array), true; }
  bool on_array_end(std::size_t, errorCode&) { return close(), true; }
  bool on_object_begin(errorCode&) { return open(kind::object), true; }
  bool on_object_end(std::size_t, errorCode&) { return close(), true; }
  bool on_string_part(boostView s, std::size_t, errorCode&) {
    return Part.append(s.data(), s.size()), true;
  }
  bool on_string(boostView s, std::size_t, errorCode&) {
    return add(kind::string, validUTF8(takePart(s))), true;
  }
  bool on_key_part(boostView s, std::size_t, errorCode&) {
    return Part.append(s.data(), s.size()), true;
  }
  bool on_key(boostView s, std::size_t, errorCode&) {
    Name = validUTF8(takePart(s));
    return true;
  }
  bool on_number_part(boostView s, errorCode&) { return Part.append(s.data(), s.size()), true; }
  bool on_int64(std::int64_t, boostView s, errorCode&) { return number(s); }
  bool on_uint64(std::uint64_t, boostView s, errorCode&) { return number(s); }
  bool on_double(double, boostView s, errorCode&) { return number(s); }
  bool on_bool(bool b, errorCode&) { return add(kind::boolean, b ? "true" : "false"), true; }
  bool on_null(errorCode&) { return add(kind::null, {}), true; }
  bool on_comment_part(boostView, errorCode&) { return true; }
  bool on_comment(boostView, errorCode&) { return true; }

  bool number(boostView last) {
    add(kind::number, takePart(last));
    return true;
  }
};

}  // namespace

std::vector<value> value::children() const {
  std::vector<value> out;
  for (std::size_t i = Index + 1; i < at().End; i = Tree->Nodes[i].End) out.emplace_back(*Tree, i);
  return out;
}

result<std::vector<std::pair<std::string_view, value>>> value::members() const {
  std::vector<std::pair<std::string_view, value>> out;
  if (isNull()) return out;
  if (kindOf() != kind::object) return fail("JSON value is not an object");
  for (value v : children()) out.emplace_back(v.at().Name, v);
  return out;
}

result<std::vector<value>> value::elements() const {
  if (kindOf() != kind::array) return fail("JSON value is not an array");
  return children();
}

status decodeRecord(value object, std::span<const valueMember> declared, undeclared mode) {
  auto list = object.members();
  if (!list) return std::unexpected(list.error());
  for (const auto& [name, v] : *list) {
    const valueMember* target = declaredMember(name, declared);
    if (target == nullptr) {
      if (mode == undeclared::refuse) return fail("unknown member " + std::string(name));
      continue;
    }
    if (target->Value != nullptr) {
      *target->Value = v;
      continue;
    }
    switch (v.kindOf()) {
      case kind::null:
        break;
      case kind::string:
        *target->Text = v.text();
        break;
      default:
        return fail("member " + std::string(name) + " is not a string");
    }
  }
  return {};
}

std::optional<std::int64_t> decodeInt64(std::string_view literal) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
  if (literal.empty() || ec != std::errc() || end != literal.data() + literal.size())
    return std::nullopt;
  return n;
}

result<firstTree> parseFirst(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  // Invalid UTF-8 inside strings is read, and replaced when the string is kept.
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<builder> parser(options);
  errorCode ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return fail(ec.message());
  if (!parser.done()) return fail("incomplete JSON");
  return firstTree{std::move(parser.handler().Out), used};
}

result<tree> parse(std::string_view text) {
  auto first = parseFirst(text);
  if (!first) return std::unexpected(first.error());
  if (!cleanEnd(text.substr(first->Used))) return fail("invalid character after top-level value");
  return std::move(first->Tree);
}

}  // namespace glimro::web::json
