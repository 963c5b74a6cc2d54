// The inside of the XML scanner, shared by its source files: xml_scanner.cc (feeding, the
// document around the root element: declaration, comments, processing instructions),
// xml_content.cc (character data), xml_straight_run.h (the run of plain tags read in one
// loop), xml_tags.cc (tags and references the general way) and xml_scanner_stack.h (the
// element stack).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/xlsx/xml_scanner.h"

namespace glimro::sheet {

// The steps of the content's hot path, compiled into the loop that calls them (they live in
// xml_scanner_stack.h): a call per tag costs more than the tag's own work.
#define GLIMRO_HOT [[gnu::always_inline]] inline

// The most attributes a tag has for the straight run; a tag with more goes the general way,
// which sorts their names rather than compare every pair.
inline constexpr std::size_t kStraightAttributes = 8;

struct xmlScanner::state {
  explicit state(xmlHandler& handler) : Handler(&handler) {
    // Room for what ordinary parts need, taken once rather than grown step by step.
    Kept.reserve(256);
    Spare.reserve(256);
    Attributes.resize(16);
    Text.reserve(256);
  }

  // Where the scan stands in the document.
  enum class where : std::uint8_t { start, declaration, prolog, content, cdata, epilog };
  // What becomes of the elements inside the current one.
  enum class mode : std::uint8_t { report, skip, collect };
  // The outcome of one step: go on, wait for more input (the open token stays unconsumed),
  // or stop (a failure, or the end of the root element).
  enum class step : std::uint8_t { next, more, stop };

  // The attributes of a start tag that the straight run reads, first in the state: the loop
  // over a tag's bytes has no register to spare for where they go.
  std::array<xmlAttribute, kStraightAttributes> StraightAttributes;
  xmlHandler* Handler;
  where At = where::start;
  mode Mode = mode::report;
  int Depth = 0;     // open elements
  int Boundary = 0;  // depth of the element being skipped or collected
  // The qualified name of each open element, outermost first (Depth of them). A name points
  // into the buffer being scanned until the scan of that buffer ends; then it is copied
  // into Kept, which holds the names of the open elements that began in earlier buffers.
  std::array<std::string_view, kMaxXMLDepth> Elements;
  // Where the local name starts in each, for the elements whose start was reported.
  std::array<std::uint32_t, kMaxXMLDepth> LocalAt;
  std::string Kept, Spare;
  std::string Text;                      // collected character data
  std::string NoText;                    // the text of elements descended into
  std::vector<xmlAttribute> Attributes;  // of the start tag being read: the first Count
  std::size_t Count = 0;
  std::string Values;  // attribute values that needed decoding
  std::vector<std::pair<std::size_t, std::size_t>> Decoded;  // attribute → its place in Values
  std::vector<std::string_view> Sorted;  // attribute names, for the duplicate check

  std::string Carry;           // bytes not yet consumed: the start of the open token
  std::uint64_t Consumed = 0;  // document offset of the first byte not consumed
  std::size_t Resume = 0;      // how far past its start the open token's end was looked for
  char Quote = 0;              // the quote open at Resume in a start tag
  std::string_view Open;       // what the open token is, for the end of the input
  bool RootEnded = false;      // the root element ended during this scan
  std::size_t SizeHint = 0;    // the document's size, when known
  std::optional<error> Failure;

  // The buffer being scanned, the cursor, and whether the buffer may be written (the carry).
  const char* B = nullptr;
  const char* E = nullptr;
  const char* P = nullptr;
  bool Last = false;
  bool Writable = false;
  const char* Guard = nullptr;  // the last '<' in the buffer, once looked for
  step Stepped = step::next;    // how the last straight run ended

  // The run over plain tags for the handler: its own, or the one that calls it through the
  // virtual functions.
  static straightRun runFor(const xmlHandler& handler) {
    return handler.Run ? handler.Run : &straightRunFor<xmlHandler>;
  }

  // Scans [b, b + size) as far as it goes; gives the bytes consumed.
  std::size_t scan(const char* b, std::size_t size, bool last, bool writable);
  // Copies the names of the open elements into Kept, before the buffer they point into goes.
  void keepNames();
  result<bool> endOfInput();
  void releaseCarry();
  // Makes room for `more` bytes at the end of s. Past 1 MiB a growing text or token jumps
  // to the size of the whole document at once: grown step by step, every step would leave
  // its freed block behind in the heap.
  void room(std::string& s, std::size_t more) {
    constexpr std::size_t kStepsUpTo = 1 << 20;
    const std::size_t need = s.size() + more;
    if (need > s.capacity() && s.capacity() >= kStepsUpTo) grow(s, need);
  }
  void grow(std::string& s, std::size_t need);

  step fail(std::string_view what, const char* at);
  step more(std::string_view open);
  // The handler stopped the read: its Failure, or a plain one when it gave none. Out of the
  // hot path's way.
  [[gnu::cold]] step stopped();
  // Whether the input at P starts with word; partial when it might but the input ends first.
  bool startsWith(std::string_view word, bool& partial) const;

  step byteOrderMark();
  step declaration();
  step outside();
  step content();
  step cdata();
  step character(bool keep);
  step reference(char* out, int& length);
  // Decodes the complete reference [amp, end) (end at its ';'); empty or what is wrong.
  static std::string_view decodeReference(const char* amp, const char* end, char* out, int& length);

  step markup();
  // Reads texts and tags from p on while they lie whole in the buffer in their plainest form:
  // texts of plain characters, tags with no white space but one space before each
  // attribute, ASCII names without a prefix, plain ASCII values and no duplicates. Gives
  // where it stopped: at the token that needs the general way, untouched, or past the tag
  // that stopped the scan, with how that step ended in s (left as it was otherwise). H: the
  // handler's type (xml_straight_run.h).
  template <class H>
  const char* tightRun(const char* p, step& s);
  // The straight run's parts. tightText: the text at p (not '<'), collected when the mode
  // says so; gives its end. tightEndTag: the end tag at p; past it, or null when it goes
  // the general way or closing it stopped the scan (s says how). tightStartTag: the start
  // tag at p; past it with how the step ended in s, or null when it goes the general way.
  [[gnu::always_inline]] inline const char* tightText(const char* p);
  template <class H>
  [[gnu::always_inline]] inline const char* tightEndTag(const char* p, step& s);
  template <class H>
  [[gnu::always_inline]] inline const char* tightStartTag(const char* p, step& s);
  step startTag();
  // How reading a start tag went: done, or the tag goes on past the input, or failed.
  enum class tagRead : std::uint8_t { done, incomplete, failed };
  // Reads the start tag at P up to `limit` into name, Attributes, `gt` (its '>') and `empty`;
  // inPlace: values are decoded over themselves (the tag is known complete, in the carry).
  tagRead readStartTag(const char* limit, bool inPlace, const char*& gt, bool& empty,
                       std::string_view& name);
  // Checks the value [v, ve) and resolves its references and white space.
  bool attributeValue(const char* v, const char* ve, bool inPlace, std::string_view& value);
  step openElement(std::string_view name, bool empty, const char* gt);
  step endTag();
  step comment();
  step instruction();
  // Opens the element whose start tag was just read, inside the content (the handler decides
  // what becomes of it), and closes it again at once when its tag was empty. localAt: where its
  // local name starts, when known (0 for a name without a colon); kUnknown to have it looked for.
  // attributes: those of its start tag.
  static constexpr std::size_t kUnknown = ~std::size_t{0};
  // H: the handler's type, whose functions are called directly when it is final.
  template <class H = xmlHandler>
  GLIMRO_HOT step element(std::string_view name, std::size_t localAt, bool empty,
                          std::span<const xmlAttribute> attributes);
  // Closes the innermost open element; at the root's end the scan stops.
  template <class H = xmlHandler>
  GLIMRO_HOT step close();
  // Steps x over the multi-byte character it is at within [x, end), which must be whole
  // (the caller has the token's end); false, failed, when it is malformed or not allowed.
  bool multiByte(const char*& x, const char* end);
  // Whether [from, to) of a comment or processing instruction holds only allowed characters.
  bool checkText(const char* from, const char* to);
};

}  // namespace glimro::sheet
