// A strict streaming XML scanner for the parts of a workbook: one well-formed UTF-8 document,
// fed in pieces split anywhere, reported to a handler as elements with their attributes and
// text, matched by local name (any prefix dropped). It keeps only the token that is still
// open, never the whole document. Failures are values with "xml: … at offset N" texts (N is
// the byte offset of the fault in the document). One scanner belongs to one thread.
//
// What it accepts: an XML declaration (version 1.0, encoding absent or UTF-8 in any letter
// case) and a byte order mark at the start; elements with ASCII names, attributes in either
// quote, character data, CDATA sections, comments and processing instructions (skipped); the
// five predefined entities and character references to characters XML allows. It refuses
// everything else, document type declarations included, and nesting deeper than
// kMaxXMLDepth.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace glimro::sheet {

// Elements nested deeper than this end the read with an error.
inline constexpr int kMaxXMLDepth = 256;

// The local name of an element or attribute name: the part after the first colon. Names are
// short: a plain loop beats a call to the library's search.
inline std::string_view localName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == ':') return name.substr(i + 1);
  return name;
}

// Whether two names are the same. Names are short: a plain loop beats a call to the library's
// comparison. The scanner compares its names with it too.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// One attribute as written: its qualified name and its value with references resolved and
// white space normalised.
struct xmlAttribute {
  std::string_view Name;
  std::string_view Value;
};

// The attributes of one start tag, valid during the startElement call only.
class xmlAttributes {
 public:
  explicit xmlAttributes(std::span<const xmlAttribute> all) : All(all) {}
  // Every attribute in document order, namespace declarations (xmlns, xmlns:p) included.
  std::span<const xmlAttribute> all() const { return All; }
  // The value of the attribute with this local name (the last one when prefixes make
  // several); absent when there is none. Namespace declarations are never found.
  std::optional<std::string_view> find(std::string_view local) const;
  // The value, or the empty text when absent.
  std::string_view get(std::string_view local) const { return find(local).value_or(""); }
  // The values of several local names, as get gives each, in one pass over the attributes.
  template <std::size_t N>
  std::array<std::string_view, N> get(const std::array<std::string_view, N>& locals) const {
    std::array<std::string_view, N> values{};
    for (const xmlAttribute& a : All) {
      const std::string_view name = localName(a.Name);
      for (std::size_t i = 0; i < N; ++i)
        if (sameName(name, locals[i]) && !isNamespaceDeclaration(a.Name)) values[i] = a.Value;
    }
    return values;
  }

  // Whether an attribute name declares a namespace prefix (xmlns, xmlns:r): it carries no data.
  static bool isNamespaceDeclaration(std::string_view name) {
    return name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':');
  }

 private:
  std::span<const xmlAttribute> All;
};

// What the scanner does with an element after its start was reported.
enum class xmlAction : std::uint8_t {
  descend,  // report the elements inside it
  skip,     // check everything inside it without reporting it; its end is not reported
  text,     // collect its own character data for endElement; elements inside are not reported
  stop,     // end the read now with the handler's Failure
};

class xmlHandler;

// The scanner of one document.
class xmlScanner {
 public:
  explicit xmlScanner(xmlHandler& handler);
  xmlScanner(const xmlScanner&) = delete;
  xmlScanner& operator=(const xmlScanner&) = delete;
  ~xmlScanner();

  // Scans the next piece; `last` marks the end of the input. Gives true once the root
  // element has ended. Unless the piece is the last, the scan stops right there and what
  // follows is looked at only when more is fed; a last piece is checked to its end, where
  // only white space, comments and processing instructions may follow the root. An error
  // ends the scan for good; feeding again gives it again.
  result<bool> feed(std::span<const char> piece, bool last);

  // Starts a new document for `handler`, keeping the memory grown for the last one.
  // sizeHint, when not 0, is the most the document can be: a long text or token then grows
  // to it in one step rather than in many.
  void reset(xmlHandler& handler, std::size_t sizeHint = 0);

 private:
  // The scanner's insides (xml_scanner_state.h), seen by its own source files only.
  struct state;
  friend class xmlHandler;
  template <class Derived>
  friend class xmlHandlerFor;

  // Reads plain tags and texts from where the scan stands (xml_straight_run.h), compiled for
  // one handler type: for a hot handler its calls are direct.
  using straightRun = void (*)(state&);
  template <class Handler>
  static void straightRunFor(state& s);

  std::unique_ptr<state> State;
};

// Receives the events of one document. The first element reported is the root.
class xmlHandler {
 public:
  xmlHandler() = default;
  virtual xmlAction startElement(std::string_view name, const xmlAttributes& attributes) = 0;
  // The end of an element that was descended into (text empty) or whose text was collected
  // (its character data with references resolved and line ends normalised, untrimmed). The
  // handler may take the text's storage (swap or move it away). Returns false to stop the
  // read with Failure.
  virtual bool endElement(std::string_view name, std::string& text) = 0;

  // Set by the handler before it answers stop (or false).
  std::optional<error> Failure;

 protected:
  ~xmlHandler() = default;

 private:
  template <class Derived>
  friend class xmlHandlerFor;
  friend struct xmlScanner::state;
  explicit xmlHandler(xmlScanner::straightRun run) : Run(run) {}
  // The scanner's run over plain tags compiled for this handler's own type, or null for the
  // one that calls through the virtual functions.
  xmlScanner::straightRun Run = nullptr;
};

// The base of a hot handler (final, one per part that is large): the scanner's run over plain
// tags is compiled for Derived and calls its startElement and endElement directly. The
// scanner compiles it for the workbook's two large parts (xml_content.cc); a test or
// benchmark that defines one of its own includes xml_straight_run.h, which compiles it there.
template <class Derived>
class xmlHandlerFor : public xmlHandler {
 protected:
  xmlHandlerFor() : xmlHandler(&xmlScanner::straightRunFor<Derived>) {}
  ~xmlHandlerFor() = default;
};

// Reads one document with `scanner` from `source`, a callable that fills the front of the
// span it is given and returns result<std::size_t>, the number of bytes written (0 at the
// end of the input), through `piece`. Nothing after the end of the root element is read.
// Errors of the source and of the scanner are passed on; so is the handler's Failure.
template <typename Source>
status readXML(xmlScanner& scanner, std::span<char> piece, Source&& source) {
  for (;;) {
    result<std::size_t> n = source(piece);
    if (!n) return fail(std::move(n.error()));
    result<bool> done = scanner.feed(piece.first(*n), *n == 0);
    if (!done) return fail(std::move(done.error()));
    if (*done) return {};
  }
}

}  // namespace glimro::sheet
