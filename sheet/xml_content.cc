// The content of the root element, where the scanner spends its time: character data,
// CDATA sections, references, tags with their attributes, and the stack of open elements
// with the handler's choices.
#include <algorithm>
#include <cstring>

#include "sheet/xml_chars.h"
#include "sheet/xml_scanner_state.h"

namespace glimro::sheet {

using namespace xmlChars;
using state = xmlScanner::state;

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
    // complete and allowed once both following bytes are continuation bytes. Japanese text
    // is a run of them: they are taken one after another here.
    const char* q = p;
    for (; end - q >= 3 && static_cast<std::uint8_t>(*q - '\xE1') <= 0xEC - 0xE1; q += 3) {
      std::uint16_t next;
      std::memcpy(&next, q + 1, 2);
      if ((next & 0xC0C0) != 0x8080) break;
    }
    if (q != p) {
      p = q;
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
  // A tag that lies whole in a buffer the scan does not write is read in one straight run
  // when it has its plainest form; anything else goes the general way below. (A search
  // resumed from an earlier buffer is finished the general way.)
  bool whole = !Writable && Resume == 0;
  for (;;) {
    // Between two tags there is often no text at all.
    if (P < E && *P != '<') {
      const char* run = P;
      P = plainRun(P, E);
      if (keep) {
        room(Text, static_cast<std::size_t>(P - run));
        Text.append(run, static_cast<std::size_t>(P - run));
      }
    }
    if (P == E) return step::next;
    if (whole && *P == '<') {
      step s = step::next;
      if (tightTag(s)) {
        if (s != step::next || At != where::content) return s;
        keep = Mode == mode::collect && Depth == Boundary;
        continue;
      }
    }
    switch (*P) {
      case '<': {
        // Markup and text alternate: the scan goes on here while it stays in content. Start
        // and end tags are read right here; the rest of markup is rare.
        step s;
        if (E - P >= 2 && P[1] == '/')
          s = endTag();
        else if (E - P >= 2 && is(kNameStartByte, P[1]))
          s = startTag();
        else
          s = markup();
        if (s != step::next || At != where::content) return s;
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
    whole = !Writable && Resume == 0;
  }
}

bool state::tightTag(step& s) {
  const char* p = P;
  const char* const e = E;
  if (e - p < 3) return false;
  if (p[1] == '/') {
    // The end of the open element, its name right before '>'.
    const std::string_view open = Elements[static_cast<std::size_t>(Depth - 1)];
    const std::size_t n = open.size();
    if (static_cast<std::size_t>(e - p) <= n + 2 || p[n + 2] != '>' ||
        !sameBytes(p + 2, open.data(), n))
      return false;
    P = p + n + 3;
    s = close();
    return true;
  }
  const char* c = p + 1;
  if (!is(kNameStartByte, *c)) return false;
  do ++c;
  while (c < e && is(kNameByte, *c));
  const std::string_view name(p + 1, static_cast<std::size_t>(c - p - 1));
  xmlAttribute* const attributes = Attributes.data();
  const std::size_t room = Attributes.size();
  std::size_t count = 0;
  bool empty = false;
  for (;;) {
    if (c == e) return false;
    if (*c == '>') break;
    if (*c == '/') {
      if (e - c < 2 || c[1] != '>') return false;
      empty = true;
      ++c;
      break;
    }
    // One space, a name, '=', a quoted value of plain ASCII.
    if (*c != ' ' || e - c < 2 || !is(kNameStartByte, c[1]) || count == room) return false;
    const char* an = ++c;
    do ++c;
    while (c < e && is(kNameByte, *c));
    const std::string_view attribute(an, static_cast<std::size_t>(c - an));
    if (e - c < 3 || c[0] != '=' || (c[1] != '"' && c[1] != '\'')) return false;
    const char quote = c[1];
    const char* v = c + 2;
    c = v;
    while (c < e && is(kValueByte, *c)) ++c;
    if (c == e || *c != quote) return false;
    for (std::size_t i = 0; i < count; ++i)
      if (attributes[i].Name.size() == attribute.size() &&
          sameBytes(attributes[i].Name.data(), an, attribute.size()))
        return false;
    attributes[count++] = {attribute, {v, static_cast<std::size_t>(c - v)}};
    ++c;
  }
  if (Depth >= kMaxXMLDepth) return false;
  Count = count;
  P = c + 1;
  s = element(name, empty);
  return true;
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

state::step state::markup() {
  if (E - P < 2) return more("markup");
  switch (P[1]) {
    case '/':
      return endTag();
    case '?':
      return instruction();
    case '!': {
      bool partial = false;
      if (startsWith("<!--", partial)) return comment();
      if (partial) return more("markup");
      if (startsWith("<![CDATA[", partial)) {
        if (At != where::content) return fail("CDATA section outside the root element", P);
        P += 9;
        At = where::cdata;
        return step::next;
      }
      if (partial) return more("markup");
      if (startsWith("<!DOCTYPE", partial))
        return fail("document type declarations are not allowed", P);
      if (partial) return more("markup");
      return fail("malformed markup", P);
    }
    default:
      return startTag();
  }
}

state::step state::startTag() {
  // Most tags lie whole in the piece: they are read in one pass. A tag that runs past the
  // end of the input has its end looked for first (resuming where an earlier piece ended),
  // and is read once it is complete; in the carry its values are then decoded in place.
  const char* gt = nullptr;
  bool empty = false;
  std::string_view name;
  if (Resume == 0 && !Writable) {
    if (readStartTag(E, false, gt, empty, name) == tagRead::done)
      return openElement(name, empty, gt);
    // A fault is reported once the tag is complete, as it is when the tag comes in pieces:
    // until then the input might end inside the tag.
    Failure.reset();
  }
  const char* q = P + 1 + Resume;
  char quote = Quote;
  for (; q < E; ++q) {
    const char c = *q;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (q == E) {
    Resume = static_cast<std::size_t>(q - P - 1);
    Quote = quote;
    return more("a tag");
  }
  Resume = 0;
  Quote = 0;
  switch (readStartTag(q + 1, Writable, gt, empty, name)) {
    case tagRead::done:
      return openElement(name, empty, gt);
    case tagRead::failed:
      return step::stop;
    case tagRead::incomplete:
      break;
  }
  return fail("malformed start tag", P);
}

state::step state::openElement(std::string_view name, bool empty, const char* gt) {
  if (At == where::epilog) return fail("junk after the root element", P);
  if (Depth >= kMaxXMLDepth)
    return fail("elements nested deeper than " + std::to_string(kMaxXMLDepth) + " levels", P);
  P = gt + 1;
  return element(name, empty);
}

state::tagRead state::readStartTag(const char* limit, bool inPlace, const char*& gt, bool& empty,
                                   std::string_view& name) {
  const char* n = P + 1;
  if (!is(kNameStartByte, *n)) return fail(nameFault(n, "malformed markup"), n), tagRead::failed;
  const char* c = nameEnd(n, limit);
  name = {n, static_cast<std::size_t>(c - n)};
  Count = 0;
  Values.clear();
  Decoded.clear();
  // Tags are written tightly nearly always: one space before each attribute and none
  // around '='. Each step looks for that first and falls back to the general rule.
  for (;;) {
    if (c == limit) return tagRead::incomplete;
    if (!is(kSpaceByte, *c)) {
      if (*c == '>') {
        gt = c;
        empty = false;
        break;
      }
      if (*c == '/') {
        if (c + 1 == limit) return tagRead::incomplete;
        if (c[1] != '>') return fail("malformed start tag", c), tagRead::failed;
        gt = c + 1;
        empty = true;
        break;
      }
      return fail(nameFault(c, "white space missing before an attribute"), c), tagRead::failed;
    }
    c = skipSpace(c + 1, limit);
    if (c == limit) return tagRead::incomplete;
    if (!is(kNameStartByte, *c)) {
      if (*c == '>' || *c == '/') continue;
      return fail(nameFault(c, "malformed attribute"), c), tagRead::failed;
    }
    const char* an = c;
    c = nameEnd(c, limit);
    std::string_view attribute(an, static_cast<std::size_t>(c - an));
    if (c == limit || *c != '=') {
      c = skipSpace(c, limit);
      if (c == limit) return tagRead::incomplete;
      if (*c != '=') return fail(nameFault(c, "attribute without a value"), c), tagRead::failed;
    }
    ++c;
    if (c == limit || (*c != '"' && *c != '\'')) {
      c = skipSpace(c, limit);
      if (c == limit) return tagRead::incomplete;
      if (*c != '"' && *c != '\'') return fail("attribute value not quoted", c), tagRead::failed;
    }
    const char* v = c + 1;
    // Most values are plain ASCII up to their closing quote: taken as they stand in one pass.
    const char quote = *c;
    const char* ve = v;
    while (ve < limit && is(kValueByte, *ve)) ++ve;
    std::string_view value(v, static_cast<std::size_t>(ve - v));
    if (ve == limit || *ve != quote) {
      ve = static_cast<const char*>(std::memchr(ve, quote, static_cast<std::size_t>(limit - ve)));
      if (!ve) return tagRead::incomplete;
      if (!attributeValue(v, ve, inPlace, value)) return tagRead::failed;
    }
    if (Count == Attributes.size()) Attributes.resize(2 * Count);
    Attributes[Count++] = {attribute, value};
    c = ve + 1;
  }
  // Values decoded into Values get their views once Values no longer moves.
  for (auto [index, offset] : Decoded)
    Attributes[index].Value =
        std::string_view(Values).substr(offset, Attributes[index].Value.size());
  // No name twice: pair by pair for a few, sorted for many.
  bool twice = false;
  if (Count < 2) {
    // nothing to compare
  } else if (Count <= 8) {
    for (std::size_t i = 0; i + 1 < Count && !twice; ++i)
      for (std::size_t j = i + 1; j < Count && !twice; ++j)
        twice = Attributes[i].Name.size() == Attributes[j].Name.size() &&
                sameBytes(Attributes[i].Name.data(), Attributes[j].Name.data(),
                          Attributes[i].Name.size());
  } else {
    Sorted.clear();
    for (std::size_t i = 0; i < Count; ++i) Sorted.push_back(Attributes[i].Name);
    std::sort(Sorted.begin(), Sorted.end());
    twice = std::adjacent_find(Sorted.begin(), Sorted.end()) != Sorted.end();
  }
  if (twice) return fail("duplicate attribute", P), tagRead::failed;
  return tagRead::done;
}

bool state::attributeValue(const char* v, const char* ve, bool inPlace, std::string_view& value) {
  // Checked first; rewritten only when references or white space change it.
  bool plain = true;
  for (const char* x = v; x < ve;) {
    while (x < ve && kPlainValue[static_cast<std::uint8_t>(*x)]) ++x;
    if (x == ve) break;
    const auto b = static_cast<std::uint8_t>(*x);
    if (b == '<') return fail("\"<\" in an attribute value", x), false;
    if (b == '&' || b == '\t' || b == '\n' || b == '\r') {
      plain = false;
      ++x;
    } else if (b < 0x20) {
      return fail("a character XML does not allow", x), false;
    } else if (!multiByte(x, ve)) {
      return false;
    }
  }
  value = {v, static_cast<std::size_t>(ve - v)};
  if (plain) return true;
  // The value only shrinks: in the carry it is written over itself, else into Values.
  std::size_t offset = Values.size();
  char* out;
  if (inPlace) {
    out = const_cast<char*>(v);
  } else {
    Values.resize(offset + value.size());
    out = Values.data() + offset;
  }
  char* w = out;
  for (const char* x = v; x < ve;) {
    if (*x == '&') {
      const auto* semi =
          static_cast<const char*>(std::memchr(x, ';', static_cast<std::size_t>(ve - x)));
      if (!semi) return fail("malformed reference", x), false;
      char decoded[4];
      int length = 0;
      if (std::string_view what = decodeReference(x, semi, decoded, length); !what.empty())
        return fail(what, x), false;
      std::memcpy(w, decoded, static_cast<std::size_t>(length));
      w += length;
      x = semi + 1;
    } else if (*x == '\r') {
      *w++ = ' ';
      x += x + 1 < ve && x[1] == '\n' ? 2 : 1;
    } else {
      *w++ = *x == '\t' || *x == '\n' ? ' ' : *x;
      ++x;
    }
  }
  const auto size = static_cast<std::size_t>(w - out);
  value = {out, size};
  if (!inPlace) {
    Values.resize(offset + size);
    Decoded.push_back({Count, offset});
  }
  return true;
}

state::step state::element(std::string_view name, bool empty) {
  At = where::content;
  xmlAction action = xmlAction::descend;
  const auto at = static_cast<std::size_t>(Depth++);
  Elements[at] = name;
  if (Mode == mode::report) {
    const std::string_view local = localName(name);
    LocalAt[at] = static_cast<std::uint32_t>(name.size() - local.size());
    action = Handler->startElement(local, xmlAttributes(std::span(Attributes).first(Count)));
  }
  switch (action) {
    case xmlAction::descend:
      break;
    case xmlAction::skip:
      Mode = mode::skip;
      Boundary = Depth;
      break;
    case xmlAction::text:
      Mode = mode::collect;
      Boundary = Depth;
      Text.clear();
      break;
    case xmlAction::stop:
      Failure = Handler->Failure ? *Handler->Failure : error("xml: read stopped");
      return step::stop;
  }
  if (empty) return close();
  return step::next;
}

state::step state::close() {
  const auto at = static_cast<std::size_t>(Depth - 1);
  std::string* text = nullptr;
  if (Mode == mode::report) {
    NoText.clear();
    text = &NoText;
  } else if (Depth == Boundary) {
    if (Mode == mode::collect) text = &Text;
    Mode = mode::report;
  }
  // Only an element whose start was reported has its end reported: its local name is known.
  if (text && !Handler->endElement(Elements[at].substr(LocalAt[at]), *text)) {
    Failure = Handler->Failure ? *Handler->Failure : error("xml: read stopped");
    return step::stop;
  }
  if (--Depth > 0) return step::next;
  // The scan stops at the root's end, unless this is the last piece: then all of it is
  // checked, what follows the root included.
  At = where::epilog;
  RootEnded = !Last;
  return Last ? step::next : step::stop;
}

state::step state::endTag() {
  // Nearly always the name of the open element right before '>'.
  if (Depth > 0) {
    const std::string_view open = Elements[static_cast<std::size_t>(Depth - 1)];
    if (static_cast<std::size_t>(E - P) > open.size() + 2 && P[open.size() + 2] == '>' &&
        sameBytes(P + 2, open.data(), open.size())) {
      P += open.size() + 3;
      Resume = 0;
      return close();
    }
  }
  const char* from = P + 2 + Resume;
  const auto* gt =
      static_cast<const char*>(std::memchr(from, '>', static_cast<std::size_t>(E - from)));
  if (!gt) {
    Resume = static_cast<std::size_t>(E - P - 2);
    return more("a tag");
  }
  Resume = 0;
  const char* n = P + 2;
  if (!isNameStart(*n)) return fail(nameFault(n, "malformed end tag"), n);
  const char* ne = nameEnd(n, gt);
  if (const char* c = skipSpace(ne, gt); c != gt) return fail(nameFault(c, "malformed end tag"), c);
  if (Depth == 0) return fail("end tag outside the root element", P);
  if (std::string_view(n, static_cast<std::size_t>(ne - n)) !=
      Elements[static_cast<std::size_t>(Depth - 1)])
    return fail("end tag does not match the open element", P);
  P = gt + 1;
  return close();
}

}  // namespace glimro::sheet
