// The markup of the XML scanner: the declaration, tags with their attributes, comments,
// processing instructions, and the stack of open elements with the handler's choices.
#include <algorithm>
#include <cstring>

#include "platform/ascii.h"
#include "sheet/xml_chars.h"
#include "sheet/xml_scanner_state.h"

namespace glimro::sheet {

using namespace xmlChars;
using state = xmlScanner::state;

namespace {

// What is wrong at a byte where a name or markup was expected.
std::string_view nameFault(const char* at, std::string_view otherwise) {
  // The cast is needed because plain char may be signed: a UTF-8 lead byte would then be negative
  // and never compare as 0x80 or more.
  return static_cast<std::uint8_t>(*at) >= 0x80 ? "name with a character outside ASCII" : otherwise;
}

// The end of the name that starts at `from` (a name start character) within [from, end).
inline const char* nameEnd(const char* from, const char* end) {
  // The first byte is not tested again, so the caller must have checked it. A result equal to
  // `end` means the name was bounded by the range, not by a byte that ends names.
  const char* c = from + 1;
  while (c < end && is(kNameByte, *c)) ++c;
  return c;
}

inline const char* skipSpace(const char* c, const char* end) {
  while (c < end && is(kSpaceByte, *c)) ++c;
  return c;
}

// The first "?>" at or after `from`, or null; `searched` tells how far the search got.
const char* findInstructionEnd(const char* from, const char* end, const char*& searched) {
  for (const char* q = from;; ++q) {
    q = static_cast<const char*>(std::memchr(q, '?', static_cast<std::size_t>(end - q)));
    // A '?' in the last byte may be half of "?>", so `searched` stays on it and the next search
    // sees the pair whole. Without any '?', everything up to `end` is done with.
    if (!q || q + 1 == end) {
      searched = q ? q : end;
      return nullptr;
    }
    if (q[1] == '>') return q;
  }
}

// A declared value for a message: quoted when it is short printable ASCII, else "other".
std::string quoted(std::string_view value) {
  // Keeps control bytes, non-ASCII and overlong text from the document out of error messages.
  const bool printable = value.size() <= 32 && std::all_of(value.begin(), value.end(), [](char c) {
                           return c >= 0x20 && c < 0x7F;
                         });
  return printable ? "\"" + std::string(value) + "\"" : "other";
}

}  // namespace

state::step state::declaration() {
  bool partial = false;
  // Only "<?xml" followed by white space is a declaration. A longer target such as
  // "<?xml-stylesheet" is left to the prolog with P unmoved.
  if (!startsWith("<?xml", partial) || (E - P > 5 && !isSpace(P[5]))) {
    if (partial || (!Last && E - P == 5)) return more("the XML declaration");
    At = where::prolog;  // no declaration: what is there is read as the prolog
    return step::next;
  }
  // The sixth byte, which tells a declaration from a longer target, is not there yet.
  if (E - P == 5) return more("the XML declaration");
  const char* searched = nullptr;
  const char* q = findInstructionEnd(P + 5 + Resume, E, searched);
  if (!q) {
    // Kept as a distance from P + 5, not as a pointer, so that it holds wherever the text lies
    // next time. For a piece ending at the '?' of <?xml version="1.0"? it is 14, and the search
    // goes on at that '?'.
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
    // Absent leaves c where it was, so the caller can try the next name. Only a prefix is
    // compared; "versions" gets past this test but fails at the '=' below.
    if (static_cast<std::size_t>(q - c) < name.size() || std::memcmp(c, name.data(), name.size()))
      return 0;
    c += name.size();
    space();
    if (c == q || *c != '=') return -1;
    ++c;
    space();
    if (c == q || (*c != '"' && *c != '\'')) return -1;
    const char quote = *c++;
    // The closing quote must come before q: the first "?>" ends the declaration even inside a
    // quoted value.
    const auto* e =
        static_cast<const char*>(std::memchr(c, quote, static_cast<std::size_t>(q - c)));
    if (!e) return -1;
    value = {c, static_cast<std::size_t>(e - c)};
    c = e + 1;
    return 1;
  };
  std::string_view version, encoding, standalone;
  // The version is mandatory, so absent is as wrong as malformed here, unlike for the two that
  // follow.
  if (!space() || pseudo("version", version) != 1) return fail("malformed XML declaration", c);
  if (version != "1.0") return fail("XML version " + quoted(version) + " is not supported", P);
  bool spaced = space();
  // Without white space the next pseudo-attribute is not looked for. In
  // version="1.0"encoding="UTF-8" both lookups are passed over and the leftover text fails at the
  // final c != q test.
  int found = spaced ? pseudo("encoding", encoding) : 0;
  if (found < 0) return fail("malformed XML declaration", c);
  if (found > 0) {
    if (!ascii::equalFold(encoding, "UTF-8"))
      return fail("encoding " + quoted(encoding) + " is not supported", P);
    spaced = space();
  }
  // When no encoding was found, `spaced` still speaks of the white space after the version, so
  // standalone may follow the version directly.
  found = spaced ? pseudo("standalone", standalone) : 0;
  if (found < 0 || (found > 0 && standalone != "yes" && standalone != "no"))
    return fail("malformed XML declaration", c);
  space();
  // Also catches a wrong order: an encoding written after standalone is still unread here.
  if (c != q) return fail("malformed XML declaration", c);
  P = q + 2;
  At = where::prolog;
  return step::next;
}

// Serves both prolog and epilog, one token a call. Running out of input after white space is no
// error here.
state::step state::outside() {
  P = skipSpace(P, E);
  if (P == E) return step::next;
  if (*P != '<')
    return fail(
        At == where::prolog ? "text before the root element" : "junk after the root element", P);
  return markup();
}

state::step state::markup() {
  // The second byte picks the kind of markup, so nothing can be decided on a lone '<'.
  if (E - P < 2) return more("markup");
  switch (P[1]) {
    case '/':
      return endTag();
    case '?':
      return instruction();
    case '!': {
      // Each `partial` is tested before the next comparison, because "<!" or "<!-" at the end of
      // the input may still become valid markup and must not be called malformed.
      bool partial = false;
      if (startsWith("<!--", partial)) return comment();
      if (partial) return more("markup");
      if (startsWith("<![CDATA[", partial)) {
        if (At != where::content) return fail("CDATA section outside the root element", P);
        P += 9;
        // Only the nine bytes of the opening are consumed; cdata() reads the body, across pieces
        // if need be, and sets `At` back to content.
        At = where::cdata;
        return step::next;
      }
      if (partial) return more("markup");
      // Refused at the keyword, so nothing inside the declaration, entity declarations included,
      // is ever read.
      if (startsWith("<!DOCTYPE", partial))
        return fail("document type declarations are not allowed", P);
      if (partial) return more("markup");
      return fail("malformed markup", P);
    }
    default:
      // Also takes bytes that cannot start a name, as in "<1"; readStartTag refuses those.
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
  // This attempt may be repeated below, so it must not change the input. Decoding in place twice
  // would turn "&amp;lt;" first into "&lt;" and then into "<"; a writable buffer therefore goes
  // straight to the search for the tag's end.
  if (Resume == 0 && !Writable) {
    if (readStartTag(E, false, gt, empty, name) == tagRead::done)
      return openElement(name, empty, gt);
    // A fault is reported once the tag is complete, as it is when the tag comes in pieces:
    // until then the input might end inside the tag.
    Failure.reset();
  }
  const char* q = P + 1 + Resume;
  // A '>' inside quotes does not end the tag, as in <a b=">">, so the open quote is remembered
  // along with the position. A piece ending in <a b="x leaves Resume at 6 and Quote at '"'.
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
  // The limit is one past the '>', so the reader sees the whole tag and nothing after it. An
  // incomplete result can no longer be cured by more input and counts as malformed.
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
  // Depth is raised later, in element(), so an element that would be number kMaxXMLDepth + 1 is
  // the first one refused. P still stands at the tag for both messages.
  if (Depth >= kMaxXMLDepth)
    return fail("elements nested deeper than " + std::to_string(kMaxXMLDepth) + " levels", P);
  P = gt + 1;
  return element(name, empty);
}

// Reads a tag without moving P or calling the handler, which lets startTag try it and start over.
// Names and values in Attributes are views into the input or into Values, good only until the next
// tag is read or the input changes. Reaching `limit` anywhere gives incomplete, not a fault.
state::tagRead state::readStartTag(const char* limit, bool inPlace, const char*& gt, bool& empty,
                                   std::string_view& name) {
  const char* n = P + 1;
  if (!is(kNameStartByte, *n)) return fail(nameFault(n, "malformed markup"), n), tagRead::failed;
  const char* c = nameEnd(n, limit);
  name = {n, static_cast<std::size_t>(c - n)};
  Attributes.clear();
  Values.clear();
  Decoded.clear();
  for (;;) {
    const char* before = c;
    c = skipSpace(c, limit);
    if (c == limit) return tagRead::incomplete;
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
    // No white space was skipped since the last name or value, as before y in <a x="1"y="2">.
    // Tested after '>' and '/', which need none before them.
    if (c == before)
      return fail(nameFault(c, "white space missing before an attribute"), c), tagRead::failed;
    if (!is(kNameStartByte, *c))
      return fail(nameFault(c, "malformed attribute"), c), tagRead::failed;
    const char* an = c;
    c = nameEnd(c, limit);
    std::string_view attribute(an, static_cast<std::size_t>(c - an));
    c = skipSpace(c, limit);
    if (c == limit) return tagRead::incomplete;
    if (*c != '=') return fail(nameFault(c, "attribute without a value"), c), tagRead::failed;
    c = skipSpace(c + 1, limit);
    if (c == limit) return tagRead::incomplete;
    if (*c != '"' && *c != '\'') return fail("attribute value not quoted", c), tagRead::failed;
    const char* v = c + 1;
    // Most values are plain ASCII up to their closing quote: taken as they stand in one pass.
    const char quote = *c;
    const char* ve = v;
    while (ve < limit && is(kValueByte, *ve)) ++ve;
    std::string_view value(v, static_cast<std::size_t>(ve - v));
    // The quick loop stopped at something other than the closing quote: a reference, white space,
    // a non-ASCII byte or the other kind of quote. The search goes on from there, and
    // attributeValue then checks the value from its start.
    if (ve == limit || *ve != quote) {
      ve = static_cast<const char*>(std::memchr(ve, quote, static_cast<std::size_t>(limit - ve)));
      if (!ve) return tagRead::incomplete;
      if (!attributeValue(v, ve, inPlace, value)) return tagRead::failed;
    }
    // Must follow attributeValue, which records Attributes.size() in Decoded as the index this
    // attribute is about to get.
    Attributes.push_back({attribute, value});
    c = ve + 1;
  }
  // Values decoded into Values get their views once Values no longer moves.
  for (auto [index, offset] : Decoded)
    Attributes[index].Value =
        std::string_view(Values).substr(offset, Attributes[index].Value.size());
  // No name twice: pair by pair for a few, sorted for many.
  bool twice = false;
  // Names are compared as written, prefix included, so a:x and b:x are different. Eight attributes
  // take at most 28 comparisons.
  if (Attributes.size() <= 8) {
    for (std::size_t i = 0; i < Attributes.size() && !twice; ++i)
      for (std::size_t j = i + 1; j < Attributes.size() && !twice; ++j)
        twice = Attributes[i].Name.size() == Attributes[j].Name.size() &&
                sameBytes(Attributes[i].Name.data(), Attributes[j].Name.data(),
                          Attributes[i].Name.size());
  } else {
    Sorted.clear();
    for (const xmlAttribute& a : Attributes) Sorted.push_back(a.Name);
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
    // Only noted here; whether a reference is well formed is found out in the rewriting pass.
    if (b == '&' || b == '\t' || b == '\n' || b == '\r') {
      plain = false;
      ++x;
    } else if (b < 0x20) {
      return fail("a character XML does not allow", x), false;
    } else {
      int length = 0;
      // Bounded by the closing quote. The value is complete, so a sequence cut off there is
      // invalid rather than waiting for more input.
      sequence s = readSequence(x, ve, length);
      if (s == sequence::notAllowed) return fail("a character XML does not allow", x), false;
      if (s != sequence::complete) return fail("invalid UTF-8", x), false;
      x += length;
    }
  }
  // Set even for a plain value, since the caller's view ends where its quick loop stopped.
  value = {v, static_cast<std::size_t>(ve - v)};
  if (plain) return true;
  // The value only shrinks: in the carry it is written over itself, else into Values.
  std::size_t offset = Values.size();
  char* out;
  if (inPlace) {
    // Allowed only because the caller passes inPlace for a writable buffer. The write position
    // never overtakes the read position, as no reference is shorter than what it stands for.
    out = const_cast<char*>(v);
  } else {
    // Room for the raw length, cut back once the real one is known: "a&amp;b" takes 7 bytes here
    // and keeps 3.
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
      // What a reference yields is copied as it is and not looked at again: "&#10;" stays a line
      // feed although a literal one becomes a space, and "&amp;lt;" ends as "&lt;".
      std::memcpy(w, decoded, static_cast<std::size_t>(length));
      w += length;
      x = semi + 1;
    } else if (*x == '\r') {
      *w++ = ' ';
      // CR LF is one line end and so gives one space, not two.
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
    // A later resize may move Values, so the offset is what counts; of the view set above, only
    // the size is used afterwards.
    Decoded.push_back({Attributes.size(), offset});
  }
  return true;
}

state::step state::element(std::string_view name, bool empty) {
  At = where::content;
  xmlAction action = xmlAction::descend;
  // Inside a skipped or collected element the handler is not asked; the element is only put on the
  // stack so that its end tag can be matched.
  if (Mode == mode::report)
    action = Handler->startElement(localName(name), xmlAttributes(Attributes));
  // Open names lie end to end in one string, prefix included, with their starts beside them:
  // worksheet and row give "worksheetrow" with starts 0 and 9. The copy is needed because `name`
  // may point into input that is gone by the time of the end tag.
  NameStarts.push_back(static_cast<std::uint32_t>(Names.size()));
  Names.append(name);
  ++Depth;
  switch (action) {
    case xmlAction::descend:
      break;
    case xmlAction::skip:
      Mode = mode::skip;
      // Taken after Depth was raised, so it is the depth of this element itself; close() and the
      // text readers compare against it.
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
  // An empty tag takes the same way out as an end tag, so the handler gets its endElement call,
  // with empty text if it asked for text.
  if (empty) return close();
  return step::next;
}

state::step state::close() {
  // A view into Names, so the name may be cut off the stack only after the handler has been
  // called.
  const std::string_view name = std::string_view(Names).substr(NameStarts.back());
  std::string* text = nullptr;
  if (Mode == mode::report) {
    NoText.clear();
    text = &NoText;
  } else if (Depth == Boundary) {
    if (Mode == mode::collect) text = &Text;
    Mode = mode::report;
  }
  if (text && !Handler->endElement(localName(name), *text)) {
    Failure = Handler->Failure ? *Handler->Failure : error("xml: read stopped");
    return step::stop;
  }
  Names.resize(NameStarts.back());
  NameStarts.pop_back();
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
    const std::string_view open = std::string_view(Names).substr(NameStarts.back());
    // The length test comes first so that the byte after the name can be read. For an open "row"
    // the '>' must be at P[5], and the tag takes 6 bytes.
    if (static_cast<std::size_t>(E - P) > open.size() + 2 && P[open.size() + 2] == '>' &&
        sameBytes(P + 2, open.data(), open.size())) {
      P += open.size() + 3;
      Resume = 0;
      return close();
    }
  }
  // The general way, for white space before '>', mismatched names and tags cut by the end of the
  // input. End tags have no quoted values, so the first '>' ends the tag.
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
  // Must come before the comparison, which takes the last entry of NameStarts and needs one to
  // exist.
  if (Depth == 0) return fail("end tag outside the root element", P);
  if (std::string_view(n, static_cast<std::size_t>(ne - n)) !=
      std::string_view(Names).substr(NameStarts.back()))
    return fail("end tag does not match the open element", P);
  P = gt + 1;
  return close();
}

state::step state::comment() {
  // The search starts behind the opening, so its dashes cannot serve as the closing ones: "<!-->"
  // is still an open comment.
  const char* c = P + 4 + Resume;
  for (;;) {
    c = static_cast<const char*>(std::memchr(c, '-', static_cast<std::size_t>(E - c)));
    // Three bytes are needed to judge a dash, so the search resumes at a dash too near the end.
    // After "<!--a-" Resume is 1, the place of that last dash.
    if (!c || c + 1 == E || (c[1] == '-' && c + 2 == E)) {
      Resume = static_cast<std::size_t>((c ? c : E) - P - 4);
      return more("a comment");
    }
    if (c[1] == '-') break;
    ++c;
  }
  Resume = 0;
  // The first "--" must be the end, so "--->" is refused as well.
  if (c[2] != '>') return fail("\"--\" in a comment", c);
  // Checked only once the comment is whole; a UTF-8 sequence split between two pieces would
  // otherwise look invalid.
  if (!checkText(P + 4, c)) return step::stop;
  P = c + 3;
  return step::next;
}

state::step state::instruction() {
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
  // The target is refused in any letter case, "XML" as well as "xml".
  if (ascii::equalFold({n, static_cast<std::size_t>(ne - n)}, "xml"))
    return fail("XML declaration not at the start of the document", P);
  // The name must end at white space or at the "?>" itself, as in "<?pi?>".
  if (ne < q && !isSpace(*ne)) return fail(nameFault(ne, "malformed processing instruction"), ne);
  if (!checkText(ne, q)) return step::stop;
  P = q + 2;
  return step::next;
}

// Needs the whole text between `from` and `to`, since a sequence cut off at `to` counts as
// invalid. On false the failure is already set, so callers just stop.
bool state::checkText(const char* from, const char* to) {
  for (const char* x = from; x < to;) {
    const auto b = static_cast<std::uint8_t>(*x);
    if (b >= 0x20 && b < 0x80) {
      ++x;
    } else if (b == '\t' || b == '\n' || b == '\r') {
      ++x;
    } else if (b < 0x20) {
      return fail("a character XML does not allow", x), false;
    } else {
      int length = 0;
      sequence s = readSequence(x, to, length);
      if (s == sequence::notAllowed) return fail("a character XML does not allow", x), false;
      if (s != sequence::complete) return fail("invalid UTF-8", x), false;
      x += length;
    }
  }
  return true;
}

}  // namespace glimro::sheet
