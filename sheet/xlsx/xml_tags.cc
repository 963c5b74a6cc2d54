// Tags the general way: start tags in any form and split across pieces, end tags with white
// space or split, the rest of markup (comments, instructions, CDATA, document type
// declarations), and references in text. The content loop reads the plainest tags itself.
#include <algorithm>
#include <cstring>

#include "sheet/xlsx/xml_chars.h"
#include "sheet/xlsx/xml_scanner_stack.h"
#include "sheet/xlsx/xml_scanner_state.h"

namespace glimro::sheet {

using namespace xmlChars;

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

xmlScanner::state::step xmlScanner::state::markup() {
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

xmlScanner::state::step xmlScanner::state::startTag() {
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

xmlScanner::state::step xmlScanner::state::openElement(std::string_view name, bool empty,
                                                       const char* gt) {
  if (At == where::epilog) return fail("junk after the root element", P);
  if (Depth >= kMaxXMLDepth)
    return fail("elements nested deeper than " + std::to_string(kMaxXMLDepth) + " levels", P);
  P = gt + 1;
  At = where::content;
  return element(name, kUnknown, empty, std::span(Attributes.data(), Count));
}

xmlScanner::state::tagRead xmlScanner::state::readStartTag(const char* limit, bool inPlace,
                                                           const char*& gt, bool& empty,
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
        twice = sameName(Attributes[i].Name, Attributes[j].Name);
  } else {
    Sorted.clear();
    for (std::size_t i = 0; i < Count; ++i) Sorted.push_back(Attributes[i].Name);
    std::sort(Sorted.begin(), Sorted.end());
    twice = std::adjacent_find(Sorted.begin(), Sorted.end()) != Sorted.end();
  }
  if (twice) return fail("duplicate attribute", P), tagRead::failed;
  return tagRead::done;
}

bool xmlScanner::state::attributeValue(const char* v, const char* ve, bool inPlace,
                                       std::string_view& value) {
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

xmlScanner::state::step xmlScanner::state::endTag() {
  // Nearly always the name of the open element right before '>'.
  if (Depth > 0) {
    const std::string_view open = Elements[static_cast<std::size_t>(Depth - 1)];
    if (static_cast<std::size_t>(E - P) > open.size() + 2 && P[open.size() + 2] == '>' &&
        sameName({P + 2, open.size()}, open)) {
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
