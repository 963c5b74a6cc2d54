// The program's one JSON reader: a text read once into a tree of values that the rules then
// read, so that no rule parses the same bytes again, and records decoded from the tree by
// one set of rules (names without regard to letter case, the later of two wins, null leaves
// a text unchanged; strict records refuse undeclared members). Strings come decoded, numbers
// as their literal text. Failures are error values; a tree is immutable once read and may be
// read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace glimro::web::json {

enum class kind { null, boolean, number, string, array, object };

// Nesting deeper than this is refused, as the common JSON decoders do; it also keeps the
// parser's recursion well inside a request thread's stack.
inline constexpr std::size_t kMaxDepth = 10000;

// One value of a tree. The values are kept in document order, a container before what it
// holds, so a tree needs no pointers and is freed without recursion however deep it is.
struct node {
  kind Kind = kind::null;
  // The decoded member name when the value is a member of an object.
  std::string Name;
  // A string's decoded text (invalid UTF-8 replaced by U+FFFD), a number's literal exactly
  // as written, "true" or "false"; empty for null, arrays and objects.
  std::string Text;
  // Index just past the last value inside this one (the next index for a scalar).
  std::size_t End = 0;
};

struct tree {
  std::vector<node> Nodes;  // Nodes[0] is the whole value
};

// A view of one value of a tree; valid while the tree lives.
class value {
 public:
  value(const tree& t, std::size_t index) : Tree(&t), Index(index) {}

  kind kindOf() const { return at().Kind; }
  bool isNull() const { return at().Kind == kind::null; }
  // See node::Text.
  const std::string& text() const { return at().Text; }

  // The members of an object in the order given, each with its decoded name; null counts as
  // an object without members. Fails for every other kind.
  result<std::vector<std::pair<std::string_view, value>>> members() const;
  // The elements of an array in order. Fails for every other kind.
  result<std::vector<value>> elements() const;

 private:
  const node& at() const { return Tree->Nodes[Index]; }
  // The values directly inside this container.
  std::vector<value> children() const;

  const tree* Tree;
  std::size_t Index;
};

// One declared member of a record read from a tree and where its value goes. Exactly one
// target is set.
struct valueMember {
  std::string_view Name;
  std::string* Text = nullptr;            // a JSON string; null leaves it unchanged
  std::optional<value>* Value = nullptr;  // any JSON value
};

// How a record treats members that it does not declare.
enum class undeclared { refuse, ignore };

// Decodes an object into declared members. A member goes to the declared member of exactly
// its name, else to the first that matches under simple case folding (ASCII letters; U+017F
// folds to s and U+212A, the Kelvin sign, to k); of a member given twice the later wins; null
// in place of the object leaves everything unchanged. Fails on any other kind of value, a
// member of the wrong type, and, when refusing, an undeclared member.
status decodeRecord(value object, std::span<const valueMember> declared, undeclared mode);

// A number's literal (node::Text of a number) without fraction or exponent, in the signed
// 64-bit range; nullopt for anything else.
std::optional<std::int64_t> decodeInt64(std::string_view literal);

// The one JSON value at the front of a text, after any white space, and how many bytes of
// the text the reader took (the value, maybe some white space after it). Fails on broken
// JSON, nesting deeper than kMaxDepth and a text that holds no value at all; nothing after
// the value is looked at.
struct firstTree {
  tree Tree;
  std::size_t Used = 0;
};
result<firstTree> parseFirst(std::string_view text);

// Reads a text that must hold exactly one JSON value, white space around it allowed. Fails on
// broken JSON, nesting deeper than the reader's limit, and anything after the value.
result<tree> parse(std::string_view text);

// The root of a tree that parse or parseFirst returned.
inline value rootOf(const tree& t) { return value(t, 0); }

}  // namespace glimro::web::json
