// The program's JSON reading rules: one value at a time with a clean end of input told apart
// from a value that follows, raw values kept as their exact text, member names matched
// without regard to letter case (the later of two wins), strict and lenient records.
// Failures are error values; pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace glimro::web::json {

enum class kind { null, boolean, number, string, array, object };

// Nesting deeper than this is refused, as the common JSON decoders do; it also keeps the
// validating parser's recursion well inside a request thread's stack.
inline constexpr std::size_t kMaxDepth = 10000;

// The text with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string validUTF8(std::string_view text);

// A value read from the front of a text: its exact JSON text (no surrounding white space)
// and whatever follows it.
struct firstValue {
  std::string_view Value;
  std::string_view Rest;
};

// Reads the one JSON value at the front of text, after any white space. Fails on broken
// JSON and on a text that holds no value at all. Nothing after the value is looked at.
result<firstValue> readFirst(std::string_view text);

// Whether nothing but JSON white space is left: the clean end of input.
bool cleanEnd(std::string_view rest);

// Reads a text that must hold exactly one JSON value, white space around it allowed.
result<std::string_view> readWhole(std::string_view text);

// The functions below take `value` as given by readFirst or readWhole: valid JSON text.

kind kindOf(std::string_view value);

// A JSON string's text: escapes decoded, invalid UTF-8 and lone surrogates replaced by U+FFFD.
std::string decodeString(std::string_view value);

// A number literal without fraction or exponent in the signed 64-bit range; nullopt else.
std::optional<std::int64_t> decodeInt64(std::string_view value);

// One member of an object: its decoded name and its value's exact JSON text.
struct member {
  std::string Name;
  std::string_view Value;
};

// The members of an object in the order given; null counts as an object without members.
// Fails for every other kind of value.
result<std::vector<member>> members(std::string_view value);

// The last member whose name is exactly `name`, as a map of raw values keeps it.
std::optional<std::string_view> lastExact(std::span<const member> members, std::string_view name);

// The elements of an array in order, each as its exact JSON text. Fails for any other kind.
result<std::vector<std::string_view>> elements(std::string_view value);

// Whether a member name matches a declared name under simple case folding. Declared names
// are ASCII; besides ASCII letters, U+017F folds to s and U+212A (Kelvin sign) to k.
bool equalFold(std::string_view name, std::string_view declared);

// One declared member of a record and where its value goes. Exactly one target is set.
struct recordMember {
  std::string_view Name;
  std::string* Text = nullptr;                // a JSON string; null leaves it unchanged
  std::optional<std::string>* Raw = nullptr;  // any JSON value, kept as its exact text
};

// How a record treats members that it does not declare.
enum class undeclared { refuse, ignore };

// The declared member that a member named `name` goes to: the one named exactly so, else the
// first that matches without regard to letter case; null when none does.
template <typename Member>
const Member* declaredMember(std::string_view name, std::span<const Member> declared) {
  for (const Member& d : declared)
    if (d.Name == name) return &d;
  for (const Member& d : declared)
    if (equalFold(name, d.Name)) return &d;
  return nullptr;
}

// Decodes an object into declared members. Names match exactly first, then without regard to
// letter case; of a member given twice the later wins; null in place of the object leaves
// everything unchanged. Fails on any other kind of value, a member of the wrong type, and,
// when refusing, an undeclared member.
status decodeRecord(std::string_view value, std::span<const recordMember> declared,
                    undeclared mode);

}  // namespace glimro::web::json
