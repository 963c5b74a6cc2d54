// The content of the root element: character data, CDATA sections, and the straight run
// over the plainest tags (xml_straight_run.h).
#include "sheet/xlsx/cell_parts.h"
#include "sheet/xlsx/xml_straight_run.h"

namespace glimro::sheet {

using namespace xmlChars;
using namespace xmlText;

// The run for any handler, through its virtual functions, and the runs for the workbook's two
// large parts, which call their handlers directly.
template void xmlScanner::straightRunFor<xmlHandler>(state&);
template void xmlScanner::straightRunFor<sharedStringsHandler>(state&);
template void xmlScanner::straightRunFor<worksheetHandler>(state&);

xmlScanner::state::step xmlScanner::state::content() {
  for (;;) {
    // Texts and tags in their plainest form, whole in a buffer the scan does not write, are
    // read in one straight run; the rest goes the general way below, one token at a time.
    // (A search resumed from an earlier buffer is finished the general way.)
    if (!Writable && Resume == 0) {
      const straightRun straight = runFor(*Handler);
      straight(*this);
      if (Stepped != step::next || At != where::content) return Stepped;
    }
    const bool keep = Mode == mode::collect && Depth == Boundary;
    if (P < E && *P != '<') {
      const char* run = P;
      P = plainRun(P, E);
      if (keep) {
        room(Text, static_cast<std::size_t>(P - run));
        Text.append(run, static_cast<std::size_t>(P - run));
      }
    }
    if (P == E) return step::next;
    switch (*P) {
      case '<': {
        step s;
        if (E - P >= 2 && P[1] == '/')
          s = endTag();
        else if (E - P >= 2 && is(kNameStartByte, P[1]))
          s = startTag();
        else
          s = markup();
        if (s != step::next || At != where::content) return s;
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
}  // namespace glimro::sheet
