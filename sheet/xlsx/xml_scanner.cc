/*
 * Scans a document that arrives in pieces without ever needing it whole. feed runs scan over each
 * piece where it lies and keeps the unread tail in Carry, which the next feed completes from the
 * front of its own piece before it scans the rest. scan picks a step function by At, the place in
 * the document. A step moves P past what it has read, asks for more input with P left at the start
 * of the open token, or stops with Failure set. Consumed and Resume carry the byte offset and the
 * progress of a search from one buffer to the next.
 */
#include "sheet/xlsx/xml_scanner.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii.h"
#include "platform/utf8.h"
#include "sheet/xlsx/xml_chars.h"
#include "sheet/xlsx/xml_scanner_state.h"

namespace glimro::sheet {

using namespace xmlChars;

std::optional<std::string_view> xmlAttributes::find(std::string_view local) const {
  std::optional<std::string_view> found;
  for (const xmlAttribute& a : All) {
    // The second test matters because xmlns:r has the local name "r": without it, looking up "r"
    // would give a namespace address. The loop runs on after a match so that the last one wins.
    if (!sameName(localName(a.Name), local) || isNamespaceDeclaration(a.Name)) continue;
    found = a.Value;
  }
  return found;
}

xmlScanner::xmlScanner(xmlHandler& handler) : State(std::make_unique<state>(handler)) {}

xmlScanner::~xmlScanner() = default;

void xmlScanner::reset(xmlHandler& handler, std::size_t sizeHint) {
  state& s = *State;
  s.Handler = &handler;
  s.SizeHint = sizeHint;
  s.At = state::where::start;
  s.Mode = state::mode::report;
  s.Depth = s.Boundary = 0;
  s.Kept.clear();
  s.Text.clear();
  s.releaseCarry();
  s.Consumed = s.Resume = 0;
  s.Quote = 0;
  s.RootEnded = false;
  s.Failure.reset();
}

// Failure outlives the call, so a scan that has failed gives the same error for each later piece
// until reset clears it.
result<bool> xmlScanner::feed(std::span<const char> piece, bool last) {
  state& s = *State;
  if (s.Failure) return fail(*s.Failure);
  const char* data = piece.data();
  const std::size_t size = piece.size();
  std::size_t pos = 0;

  // The open token kept from earlier pieces is completed from the front of this piece, in
  // growing steps: once it is complete, the rest of the piece is scanned where it lies.
  while (!s.Carry.empty()) {
    const std::size_t old = s.Carry.size();
    // Taking as much as Carry already holds doubles it each round, so rescanning a long token
    // costs in proportion to its length. The floor of 256 completes a short one in few rounds: 10
    // kept bytes take up to 256 more.
    const std::size_t take = std::min(size - pos, std::max<std::size_t>(old, 256));
    s.room(s.Carry, take);
    s.Carry.append(data + pos, take);
    pos += take;
    const bool end = last && pos == size;
    // Carry is the scanner's own memory, so the scan may write in it; the caller's piece, scanned
    // further down, is read-only. With an empty last piece nothing is appended, but the kept bytes
    // are still scanned once more, now as the end of the input.
    const std::size_t n = s.scan(s.Carry.data(), s.Carry.size(), end, true);
    if (s.Failure) return fail(*s.Failure);
    // The root ended: unless this is the last piece the scan stops there; a last piece is
    // checked to its end all the same.
    if (s.RootEnded && !last) {
      s.Carry.erase(0, n);
      s.Carry.append(data + pos, size - pos);
      return true;
    }
    // Example: 100 bytes were kept, 256 were added and the scan consumed 300. The 56 left over all
    // came from this piece, so pos steps back from 256 to 200 and Carry can go.
    if (n >= old) {
      // Past the old token: the bytes not consumed are still in the piece.
      pos -= s.Carry.size() - n;
      s.releaseCarry();
      break;
    }
    s.Carry.erase(0, n);
    if (pos == size) return last ? s.endOfInput() : result<bool>(s.At == state::where::epilog);
  }

  const std::size_t n = s.scan(data + pos, size - pos, last, false);
  if (s.Failure) return fail(*s.Failure);
  s.Carry.assign(data + pos + n, size - pos - n);
  if (s.RootEnded) return true;
  if (last) return s.endOfInput();
  // Still true in the epilog, for pieces fed after the one in which the root ended.
  return s.At == state::where::epilog;
}

// The scan of one buffer.

std::size_t xmlScanner::state::scan(const char* b, std::size_t size, bool last, bool writable) {
  B = P = b;
  E = b + size;
  Guard = nullptr;
  Last = last;
  Writable = writable;
  RootEnded = false;
  // A step that returns next may have changed only At, so the switch runs again on the same bytes.
  // Once P reaches E nothing is open and the next buffer starts afresh in the same place.
  while (P < E) {
    step s = step::next;
    switch (At) {
      case where::start:
        s = byteOrderMark();
        break;
      case where::declaration:
        s = declaration();
        break;
      case where::prolog:
      case where::epilog:
        s = outside();
        break;
      case where::content:
        s = content();
        break;
      case where::cdata:
        s = cdata();
        break;
    }
    if (s != step::next) break;
  }
  keepNames();
  const std::size_t n = static_cast<std::size_t>(P - B);
  Consumed += n;
  return n;
}

void xmlScanner::state::keepNames() {
  Spare.clear();
  for (int i = 0; i < Depth; ++i) Spare.append(Elements[static_cast<std::size_t>(i)]);
  std::size_t at = 0;
  for (int i = 0; i < Depth; ++i) {
    std::string_view& name = Elements[static_cast<std::size_t>(i)];
    name = std::string_view(Spare).substr(at, name.size());
    at += name.size();
  }
  Kept.swap(Spare);
}

// The first fault is the one kept. Consumed counts the bytes before this buffer: with 4096
// consumed, a fault 10 bytes in is reported at offset 4106. `at` must therefore point into the
// buffer that starts at B.
xmlScanner::state::step xmlScanner::state::fail(std::string_view what, const char* at) {
  if (!Failure)
    Failure = error("xml: " + std::string(what) + " at offset " +
                    std::to_string(Consumed + static_cast<std::uint64_t>(at - B)));
  return step::stop;
}

// The handler's own error is passed on as it is, with no offset added; the general text serves a
// handler that stopped without setting one.
xmlScanner::state::step xmlScanner::state::stopped() {
  Failure = Handler->Failure ? *Handler->Failure : error("xml: read stopped");
  return step::stop;
}

xmlScanner::state::step xmlScanner::state::more(std::string_view open) {
  Open = open;
  return step::more;
}

// With B and the fault position both null, the offset is Consumed alone. For an open token that is
// its start, not the end of the input: "<a><!-- x" ends inside a comment at offset 3. Carry is
// tested first because it tells which token was open.
result<bool> xmlScanner::state::endOfInput() {
  if (!Carry.empty()) {
    B = P = E = nullptr;
    fail("the input ends inside " + std::string(Open), nullptr);
  } else if (At == where::content || At == where::cdata) {
    B = P = E = nullptr;
    fail(At == where::cdata ? "the input ends inside a CDATA section"
                            : "the input ends inside an element",
         nullptr);
  } else if (At != where::epilog) {
    B = P = E = nullptr;
    fail("no root element", nullptr);
  }
  // Qualified, because the member fail would otherwise hide the function that makes a failed
  // result.
  if (Failure) return glimro::fail(*Failure);
  return true;
}

void xmlScanner::state::grow(std::string& s, std::size_t need) {
  // At least doubling keeps many small appends from copying the text each time.
  s.reserve(std::max({need, SizeHint, 2 * s.capacity()}));
}

void xmlScanner::state::releaseCarry() {
  // A long token leaves a large buffer behind: give it back rather than keep it.
  if (Carry.capacity() > (1u << 20))
    std::string().swap(Carry);
  else
    Carry.clear();
}

// `partial` means the bytes so far match and more may come: "<?x" against "<?xml" before the last
// piece. Callers must test it before they treat false as a mismatch. In the last piece it stays
// false, so a cut-off word is simply no match.
bool xmlScanner::state::startsWith(std::string_view word, bool& partial) const {
  const std::size_t have = static_cast<std::size_t>(E - P);
  if (have >= word.size()) {
    partial = false;
    return std::memcmp(P, word.data(), word.size()) == 0;
  }
  partial = !Last && std::memcmp(P, word.data(), have) == 0;
  return false;
}

xmlScanner::state::step xmlScanner::state::byteOrderMark() {
  // At changes only once the mark is decided, so a buffer that ends inside it comes back here with
  // the same bytes.
  bool partial = false;
  if (startsWith("\xEF\xBB\xBF", partial)) P += 3;
  if (partial) return more("a byte order mark");
  At = where::declaration;
  return step::next;
}

// The document around the root element: the declaration, white space, comments and
// processing instructions.

namespace {

// The first "?>" at or after `from`, or null; `searched` tells how far the search got.
const char* findInstructionEnd(const char* from, const char* end, const char*& searched) {
  // When the buffer ends on a '?', `searched` stays on it rather than after it, since the '>' may
  // open the next piece.
  for (const char* q = from;; ++q) {
    q = static_cast<const char*>(std::memchr(q, '?', static_cast<std::size_t>(end - q)));
    if (!q || q + 1 == end) {
      searched = q ? q : end;
      return nullptr;
    }
    if (q[1] == '>') return q;
  }
}

// A declared value for a message: quoted when it is short printable ASCII, else "other".
std::string quoted(std::string_view value) {
  const bool printable = value.size() <= 32 && std::all_of(value.begin(), value.end(), [](char c) {
                           return c >= 0x20 && c < 0x7F;
                         });
  return printable ? "\"" + std::string(value) + "\"" : "other";
}

}  // namespace

xmlScanner::state::step xmlScanner::state::declaration() {
  bool partial = false;
  // White space must follow, or a processing instruction such as "<?xml-stylesheet ...?>" would be
  // taken for the declaration.
  if (!startsWith("<?xml", partial) || (E - P > 5 && !isSpace(P[5]))) {
    if (partial || (!Last && E - P == 5)) return more("the XML declaration");
    At = where::prolog;  // no declaration: what is there is read as the prolog
    return step::next;
  }
  // If this is the last input, the five bytes remain in Carry and endOfInput names the declaration
  // as unfinished.
  if (E - P == 5) return more("the XML declaration");
  const char* searched = nullptr;
  const char* q = findInstructionEnd(P + 5 + Resume, E, searched);
  if (!q) {
    // Kept as a distance from the token's start, because the token lies at another address in the
    // next scan.
    Resume = static_cast<std::size_t>(searched - P - 5);
    return more("the XML declaration");
  }
  Resume = 0;
  const char* c = P + 5;
  auto space = [&] {
    const char* s = c;
    c = skipSpace(c, q);
    return c > s;
  };
  // One pseudo-attribute: 1 read, 0 absent, -1 malformed.
  auto pseudo = [&](std::string_view name, std::string_view& value) {
    if (static_cast<std::size_t>(q - c) < name.size() ||
        std::memcmp(c, name.data(), name.size()) != 0)
      return 0;
    c += name.size();
    space();
    if (c == q || *c != '=') return -1;
    ++c;
    space();
    if (c == q || (*c != '"' && *c != '\'')) return -1;
    const char quote = *c++;
    const auto* e =
        static_cast<const char*>(std::memchr(c, quote, static_cast<std::size_t>(q - c)));
    if (!e) return -1;
    value = {c, static_cast<std::size_t>(e - c)};
    c = e + 1;
    return 1;
  };
  std::string_view version, encoding, standalone;
  if (!space() || pseudo("version", version) != 1) return fail("malformed XML declaration", c);
  if (version != "1.0") return fail("XML version " + quoted(version) + " is not supported", P);
  // Without white space nothing further is looked for: in version="1.0"encoding="UTF-8" both later
  // reads are skipped and the test of c against q refuses the rest. That test also refuses
  // standalone written before encoding.
  bool spaced = space();
  int found = spaced ? pseudo("encoding", encoding) : 0;
  if (found < 0) return fail("malformed XML declaration", c);
  if (found > 0) {
    if (!ascii::equalFold(encoding, "UTF-8"))
      return fail("encoding " + quoted(encoding) + " is not supported", P);
    spaced = space();
  }
  // When encoding is absent, `spaced` still holds the answer from after the version; asking again
  // would find the white space already passed.
  found = spaced ? pseudo("standalone", standalone) : 0;
  if (found < 0 || (found > 0 && standalone != "yes" && standalone != "no"))
    return fail("malformed XML declaration", c);
  space();
  if (c != q) return fail("malformed XML declaration", c);
  P = q + 2;
  At = where::prolog;
  return step::next;
}

xmlScanner::state::step xmlScanner::state::outside() {
  P = skipSpace(P, E);
  if (P == E) return step::next;
  if (*P != '<')
    return fail(
        At == where::prolog ? "text before the root element" : "junk after the root element", P);
  return markup();
}

xmlScanner::state::step xmlScanner::state::comment() {
  const char* c = P + 4 + Resume;
  for (;;) {
    c = static_cast<const char*>(std::memchr(c, '-', static_cast<std::size_t>(E - c)));
    // A '-' at the very end, alone or doubled, cannot be judged yet, so the next search starts on
    // it: "<!-- a -" leaves Resume at 3.
    if (!c || c + 1 == E || (c[1] == '-' && c + 2 == E)) {
      Resume = static_cast<std::size_t>((c ? c : E) - P - 4);
      return more("a comment");
    }
    if (c[1] == '-') break;
    ++c;
  }
  Resume = 0;
  // The first "--" has to be the end, so "<!-- a --->" is refused too: the third byte there is
  // another '-'.
  if (c[2] != '>') return fail("\"--\" in a comment", c);
  if (!checkText(P + 4, c)) return step::stop;
  P = c + 3;
  return step::next;
}

xmlScanner::state::step xmlScanner::state::instruction() {
  const char* searched = nullptr;
  const char* q = findInstructionEnd(P + 2 + Resume, E, searched);
  if (!q) {
    Resume = static_cast<std::size_t>(searched - P - 2);
    return more("a processing instruction");
  }
  Resume = 0;
  const char* n = P + 2;
  if (n == q || !isNameStart(*n)) return fail(nameFault(n, "malformed processing instruction"), n);
  const char* ne = nameEnd(n, q);
  // The whole target is read before it is taken for "xml": "xml" followed by a character
  // outside ASCII is a longer name, refused as such.
  if (ne < q && !isSpace(*ne)) return fail(nameFault(ne, "malformed processing instruction"), ne);
  // Any letter case is refused. A declaration after leading white space ends up here, since
  // declaration() looks only at the first bytes.
  if (ascii::equalFold({n, static_cast<std::size_t>(ne - n)}, "xml"))
    return fail("XML declaration not at the start of the document", P);
  if (!checkText(ne, q)) return step::stop;
  P = q + 2;
  return step::next;
}

bool xmlScanner::state::checkText(const char* from, const char* to) {
  for (const char* x = from; x < to;) {
    const auto b = static_cast<std::uint8_t>(*x);
    if (b >= 0x20 && b < 0x80) {
      ++x;
    } else if (b == '\t' || b == '\n' || b == '\r') {
      ++x;
    } else if (b < 0x20) {
      return fail("a character XML does not allow", x), false;
    } else if (!multiByte(x, to)) {
      return false;
    }
  }
  return true;
}

bool xmlScanner::state::multiByte(const char*& x, const char* end) {
  int length = 0;
  switch (readSequence(x, end, length)) {
    case sequence::complete:
      x += length;
      return true;
    case sequence::notAllowed:
      return fail("a character XML does not allow", x), false;
    // checkText passes the end of a finished token, so a sequence cut short there cannot be
    // completed by more input, whereas character() waits for it.
    case sequence::truncated:
    case sequence::invalid:
      break;
  }
  return fail("invalid UTF-8", x), false;
}

// Returns the fault's text, or an empty one on success with the UTF-8 bytes in `out` and their
// count in `length`. `out` needs room for four bytes.
std::string_view xmlScanner::state::decodeReference(const char* amp, const char* end, char* out,
                                                    int& length) {
  std::string_view name(amp + 1, static_cast<std::size_t>(end - amp - 1));
  if (!name.starts_with('#')) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    if (name.empty() || !isNameStart(name[0])) return "malformed reference";
    for (const auto& [entity, c] : kEntities) {
      if (name == entity) {
        out[0] = c;
        length = 1;
        return {};
      }
    }
    // No document can define entities of its own here, so a name such as "nbsp" is refused.
    return "undefined entity";
  }
  name.remove_prefix(1);
  // Only a small x marks hexadecimal; "#X41" fails at the 'X' as a bad digit.
  const bool hex = name.starts_with('x');
  if (hex) name.remove_prefix(1);
  if (name.empty()) return "malformed character reference";
  // "#x41" goes 4, then 4 * 16 + 1 = 65, 'A'. The cap in the loop also prevents overflow: 0x110000
  // * 16 + 15 still fits in 32 bits, however many digits follow.
  std::uint32_t value = 0;
  for (char c : name) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint32_t>(c - '0');
    else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      digit = static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
    else
      return "malformed character reference";
    // Past U+10FFFF the value only needs to stay too large.
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
  }
  if (!isAllowed(value)) return "reference to a character XML does not allow";
  length = static_cast<int>(utf8::encode(value, out));
  return {};
}

}  // namespace glimro::sheet
