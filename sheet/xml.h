// A strict streaming XML reader: one well-formed UTF-8 document, fed in pieces, reported
// to a handler as elements with their attributes and text, matched by local name (any
// namespace prefix dropped). Failures are values with "xml: …" texts; entity declarations
// are refused and nesting is capped. One reader belongs to one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace glimro::sheet {

// Elements nested deeper than this end the read with an error.
inline constexpr int kMaxXMLDepth = 256;

// The local name of an element or attribute name: the part after the prefix "p:".
std::string_view localName(std::string_view name);

// The attributes of one start element, valid during the startElement call only. Namespace
// declarations (xmlns, xmlns:p) are not among them.
class xmlAttributes {
 public:
  explicit xmlAttributes(const char** pairs) : Pairs(pairs) {}
  // The value of the last attribute with this local name; absent when there is none.
  std::optional<std::string_view> find(std::string_view local) const;
  // The value, or the empty text when absent.
  std::string_view get(std::string_view local) const { return find(local).value_or(""); }

 private:
  const char** Pairs;  // name, value, name, value, …, null
};

// What the reader does with an element after its start was reported.
enum class xmlAction : std::uint8_t {
  descend,  // report the elements inside it
  skip,     // pass over everything inside it; its end is not reported
  text,     // collect its own character data for endElement and pass over the elements inside
  stop,     // end the read now with the handler's Failure
};

// Receives the events of one document. The first element reported is the root; the read
// ends after the root's end, and nothing after it is looked at.
class xmlHandler {
 public:
  virtual xmlAction startElement(std::string_view name, const xmlAttributes& attributes) = 0;
  // The end of an element that was descended into (text empty) or whose text was collected
  // (its character data with references resolved, untrimmed). Returns false to stop the
  // read with Failure.
  virtual bool endElement(std::string_view name, std::string_view text) = 0;

  // Set by the handler before it answers stop (or false).
  std::optional<error> Failure;

 protected:
  ~xmlHandler() = default;
};

// The reader for one document. Feed it with buffer() and parse(), or with feed().
class xmlReader {
 public:
  explicit xmlReader(xmlHandler& handler);
  xmlReader(const xmlReader&) = delete;
  xmlReader& operator=(const xmlReader&) = delete;
  ~xmlReader();

  // A buffer of at least `size` bytes for the next piece, to be filled and passed to parse().
  // Empty when memory runs out.
  std::span<char> buffer(std::size_t size);
  // Parses the first `size` bytes of the last buffer; `last` marks the end of the input.
  // Gives true once the root element has ended (the document is complete), false while
  // more input is wanted. An error ends the read for good.
  result<bool> parse(std::size_t size, bool last);
  // Copies `data` into a buffer and parses it.
  result<bool> feed(std::string_view data, bool last);

  // How many bytes were fed but not yet consumed: the start of a token that is still open.
  // A caller grows its next piece to at least this much, so that one long token does not
  // get scanned again for every small piece.
  std::size_t pending() const;

  struct state;

 private:
  std::unique_ptr<state> State;
};

// Reads one document from `source`, a callable that fills the front of the span it is
// given and returns result<std::size_t>, the number of bytes written (0 at the end of the
// input). Pieces are `pieceSize` bytes, or larger while a long token is open. Errors of the
// source and of the reader are passed on; so is the handler's Failure.
template <typename Source>
status readXML(xmlHandler& handler, Source&& source, std::size_t pieceSize) {
  xmlReader reader(handler);
  for (;;) {
    std::span<char> piece = reader.buffer(std::max(pieceSize, reader.pending()));
    if (piece.empty()) return fail("xml: out of memory");
    result<std::size_t> n = source(piece);
    if (!n) return std::unexpected(std::move(n.error()));
    result<bool> done = reader.parse(*n, *n == 0);
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done || *n == 0) return {};
  }
}

}  // namespace glimro::sheet
