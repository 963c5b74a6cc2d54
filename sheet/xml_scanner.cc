#include "sheet/xml_scanner.h"

#include <algorithm>
#include <cstring>

#include "sheet/xml_chars.h"
#include "sheet/xml_scanner_state.h"

namespace glimro::sheet {

using namespace xmlChars;

std::optional<std::string_view> xmlAttributes::find(std::string_view local) const {
  std::optional<std::string_view> found;
  for (const xmlAttribute& a : All) {
    const std::string_view name = localName(a.Name);
    if (name.size() != local.size() || !sameBytes(name.data(), local.data(), local.size()))
      continue;
    // Namespace declarations (xmlns, xmlns:r) bind prefixes; they carry no data.
    if (a.Name.starts_with("xmlns") && (a.Name.size() == 5 || a.Name[5] == ':')) continue;
    found = a.Value;
  }
  return found;
}

xmlScanner::xmlScanner(xmlHandler& handler) : State(std::make_unique<state>(handler)) {}
xmlScanner::~xmlScanner() = default;

// After the root has ended before the last piece, this also counts the bytes that followed it,
// held until more is fed.
std::size_t xmlScanner::pending() const { return State->Carry.size(); }

void xmlScanner::reset(xmlHandler& handler, std::size_t sizeHint) {
  state& s = *State;
  s.Handler = &handler;
  s.SizeHint = sizeHint;
  s.At = state::where::start;
  s.Mode = state::mode::report;
  s.Depth = s.Boundary = 0;
  s.Names.clear();
  s.NameStarts.clear();
  s.Text.clear();
  s.releaseCarry();
  s.Consumed = s.Resume = 0;
  s.Quote = 0;
  s.RootEnded = false;
  s.Failure.reset();
}

result<bool> xmlScanner::feed(std::span<const char> piece, bool last) {
  state& s = *State;
  if (s.Failure) return std::unexpected(*s.Failure);
  const char* data = piece.data();
  const std::size_t size = piece.size();
  std::size_t pos = 0;

  // The open token kept from earlier pieces is completed from the front of this piece, in
  // growing steps: once it is complete, the rest of the piece is scanned where it lies.
  while (!s.Carry.empty()) {
    const std::size_t old = s.Carry.size();
    // Taking as many bytes as are already held doubles a long token at each round, so its bytes
    // are not copied again for every small step. The floor of 256 lets a short token finish
    // quickly.
    const std::size_t take = std::min(size - pos, std::max<std::size_t>(old, 256));
    s.room(s.Carry, take);
    s.Carry.append(data + pos, take);
    pos += take;
    const bool end = last && pos == size;
    const std::size_t n = s.scan(s.Carry.data(), s.Carry.size(), end, true);
    if (s.Failure) return std::unexpected(*s.Failure);
    // The root ended: unless this is the last piece the scan stops there; a last piece is
    // checked to its end all the same.
    if (s.RootEnded && !last) {
      s.Carry.erase(0, n);
      s.Carry.append(data + pos, size - pos);
      return true;
    }
    // Example: 10 bytes were held, 256 were added and the scan consumed 50. The 216 bytes left
    // over still lie in the piece, so pos goes back from 256 to 40, and scanning continues there
    // without a copy.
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
  if (s.Failure) return std::unexpected(*s.Failure);
  // The tail is copied because the caller may reuse the piece after this call. It must happen
  // before endOfInput, which looks at Carry to tell a cut token from a finished document.
  s.Carry.assign(data + pos + n, size - pos - n);
  if (s.RootEnded) return true;
  if (last) return s.endOfInput();
  return s.At == state::where::epilog;
}

// The scan of one buffer.

std::size_t xmlScanner::state::scan(const char* b, std::size_t size, bool last, bool writable) {
  B = P = b;
  E = b + size;
  Last = last;
  Writable = writable;
  RootEnded = false;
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
  const std::size_t n = static_cast<std::size_t>(P - B);
  Consumed += n;
  return n;
}

// Keeps the first fault. `at` must point into the current buffer: Consumed counts the bytes before
// B, so at 100 consumed a fault 7 bytes in is reported at offset 107.
xmlScanner::state::step xmlScanner::state::fail(std::string_view what, const char* at) {
  if (!Failure)
    Failure = error("xml: " + std::string(what) + " at offset " +
                    std::to_string(Consumed + static_cast<std::uint64_t>(at - B)));
  return step::stop;
}

xmlScanner::state::step xmlScanner::state::more(std::string_view open) {
  Open = open;
  return step::more;
}

// Carry is tested first because an open token says more than the state around it. With B and `at`
// both null the offset is Consumed itself: the start of the open token, or the end of the input
// when nothing is held.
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
  if (Failure) return std::unexpected(*Failure);
  return true;
}

void xmlScanner::state::room(std::string& s, std::size_t more) {
  // Past 1 MiB a growing text or token jumps to the size of the whole document at once:
  // grown step by step, every step would leave its freed block behind in the heap.
  constexpr std::size_t kStepsUpTo = 1 << 20;
  const std::size_t need = s.size() + more;
  if (need <= s.capacity() || s.capacity() < kStepsUpTo) return;
  s.reserve(std::max({need, SizeHint, 2 * s.capacity()}));
}

void xmlScanner::state::releaseCarry() {
  // A long token leaves a large buffer behind: give it back rather than keep it.
  if (Carry.capacity() > (1u << 20))
    std::string().swap(Carry);
  else
    Carry.clear();
}

// `partial` means the bytes held match so far but are too few to decide, as "<?x" for "<?xml". It
// stays false on the last input, where waiting would bring nothing.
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
  bool partial = false;
  if (startsWith("\xEF\xBB\xBF", partial)) P += 3;
  if (partial) return more("a byte order mark");
  At = where::declaration;
  return step::next;
}

// Character data and CDATA sections.

namespace {

// Skips eight bytes at a time while none of them needs a look: all within 0x20…0x7F and none
// of ']' and, in text (not in CDATA), '<' and '&'. The tests for a byte below a bound or
// equal to one are exact for "any of the eight".
template <bool inText>
const char* skipPlainWords(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  auto zero = [&](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t look = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | zero(w ^ (kOnes * ']'));
    if constexpr (inText) look |= zero(w ^ (kOnes * '<')) | zero(w ^ (kOnes * '&'));
    if (look) break;
  }
  return p;
}

// The end of the run of text from p on that needs no look: plain ASCII and complete,
// allowed UTF-8 sequences.
const char* plainRun(const char* p, const char* end) {
  // Byte by byte for the first 16 bytes: most runs are shorter, or stop at a multi-byte
  // sequence; a longer run goes on a word at a time.
  const char* first = end - p > 16 ? p + 16 : end;
  while (p < first && is(kTextByte, *p)) ++p;
  if (p == first) p = skipPlainWords<true>(p, end);
  for (;;) {
    while (p < end && is(kTextByte, *p)) ++p;
    if (p == end || static_cast<std::uint8_t>(*p) < 0x80) return p;
    // Three-byte sequences led by E1…EC (most of the BMP, kana and CJK among it) are
    // complete and allowed once both following bytes are continuation bytes.
    const auto lead = static_cast<std::uint8_t>(*p);
    if (lead >= 0xE1 && lead <= 0xEC && end - p >= 3 &&
        (static_cast<std::uint8_t>(p[1]) & 0xC0) == 0x80 &&
        (static_cast<std::uint8_t>(p[2]) & 0xC0) == 0x80) {
      p += 3;
      continue;
    }
    int length = 0;
    if (readSequence(p, end, length) != sequence::complete) return p;
    p += length;
  }
}

}  // namespace

xmlScanner::state::step xmlScanner::state::content() {
  bool keep = Mode == mode::collect && Depth == Boundary;
  for (;;) {
    const char* run = P;
    P = plainRun(P, E);
    if (keep) {
      room(Text, static_cast<std::size_t>(P - run));
      Text.append(run, static_cast<std::size_t>(P - run));
    }
    if (P == E) return step::next;
    switch (*P) {
      case '<': {
        // Markup and text alternate: the scan goes on here while it stays in content.
        if (step s = markup(); s != step::next || At != where::content) return s;
        keep = Mode == mode::collect && Depth == Boundary;
        break;
      }
      case '&': {
        char out[4];
        int length = 0;
        if (step s = reference(out, length); s != step::next) return s;
        if (keep) Text.append(out, static_cast<std::size_t>(length));
        break;
      }
      case ']': {
        bool partial = false;
        if (startsWith("]]>", partial)) return fail("\"]]>\" in character data", P);
        if (partial) return more("character data");
        if (keep) Text += ']';
        ++P;
        break;
      }
      default:
        if (step s = character(keep); s != step::next) return s;
    }
  }
}

xmlScanner::state::step xmlScanner::state::cdata() {
  const bool keep = Mode == mode::collect && Depth == Boundary;
  for (;;) {
    const char* run = P;
    P = skipPlainWords<false>(P, E);
    while (P < E && (is(kTextByte, *P) || *P == '<' || *P == '&')) ++P;
    if (keep) {
      room(Text, static_cast<std::size_t>(P - run));
      Text.append(run, static_cast<std::size_t>(P - run));
    }
    if (P == E) return step::next;
    if (*P == ']') {
      bool partial = false;
      if (startsWith("]]>", partial)) {
        P += 3;
        At = where::content;
        return step::next;
      }
      if (partial) return more("a CDATA section");
      if (keep) Text += ']';
      ++P;
      continue;
    }
    if (step s = character(keep); s != step::next) return s;
  }
}

xmlScanner::state::step xmlScanner::state::character(bool keep) {
  const auto c = static_cast<std::uint8_t>(*P);
  if (c == '\r') {
    // A line end is one line feed, whether written CR LF, CR or LF.
    if (P + 1 == E && !Last) return more("character data");
    P += P + 1 < E && P[1] == '\n' ? 2 : 1;
    if (keep) Text += '\n';
    return step::next;
  }
  if (c < 0x80) return fail("a character XML does not allow", P);
  int length = 0;
  switch (readSequence(P, E, length)) {
    case sequence::complete:
      if (keep) Text.append(P, static_cast<std::size_t>(length));
      P += length;
      return step::next;
    case sequence::truncated:
      if (!Last) return more("a UTF-8 sequence");
      return fail("invalid UTF-8", P);
    case sequence::invalid:
      return fail("invalid UTF-8", P);
    case sequence::notAllowed:
      return fail("a character XML does not allow", P);
  }
  return step::next;
}

xmlScanner::state::step xmlScanner::state::reference(char* out, int& length) {
  // The end of the reference is looked for first (resuming where an earlier piece ended),
  // then the whole reference is read.
  const char* q = P + 1 + Resume;
  while (q < E && (isNameChar(*q) || *q == '#')) ++q;
  if (q == E) {
    Resume = static_cast<std::size_t>(q - P - 1);
    return more("a reference");
  }
  Resume = 0;
  if (*q != ';') return fail("malformed reference", q);
  const char* end = q;
  if (std::string_view what = decodeReference(P, end, out, length); !what.empty())
    return fail(what, P);
  P = end + 1;
  return step::next;
}

// `end` is the position just past the name. Returns an empty text on success, with `length` bytes
// written to `out`, else the fault for the caller to report.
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
    return "undefined entity";
  }
  name.remove_prefix(1);
  // Only a small x marks hexadecimal: "#x41" gives 4 * 16 + 1 = 65, the letter A, while "#X41"
  // fails at the X.
  const bool hex = name.starts_with('x');
  if (hex) name.remove_prefix(1);
  if (name.empty()) return "malformed character reference";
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
  length = encode(value, out);
  return {};
}

}  // namespace glimro::sheet
