// The scanner's straight run: texts and the plainest tags read in one loop, where the scanner
// spends its time. A template over the handler's type, so that a hot handler's calls are
// direct. xml_content.cc compiles the one that calls any handler through its virtual
// functions and those of the workbook's two large parts; a test or benchmark that defines a
// handler of its own from xmlHandlerFor includes this file to have that handler's compiled.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sheet/xlsx/xml_chars.h"
#include "sheet/xlsx/xml_scanner_stack.h"
#include "sheet/xlsx/xml_scanner_state.h"

namespace glimro::sheet {

namespace xmlText {

using namespace xmlChars;

// Skips eight bytes at a time while none of them needs a look: all within 0x20…0x7F and none
// of ']' and, in text (not in CDATA), '<' and '&'. The tests for a byte below a bound or
// equal to one are exact for "any of the eight".
template <bool inText>
inline const char* skipPlainWords(const char* p, const char* end) {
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

#if defined(__SSE2__)
// Sixteen bytes at a time (SSE2 is part of every x86-64 processor).
inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline unsigned bits(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
inline __m128i equal(__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); }

// Of the 16 bytes at p, a bit for each byte that ends a run of text: above 0x7F, or ASCII
// but not plain in text (controls but tab and line feed, '<', '&', ']').
inline unsigned textLook(const char* p) {
  const __m128i x = load16(p);
  // Signed, the bytes above 0x7F are below 0x20 too.
  const __m128i low = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
  const __m128i control = _mm_andnot_si128(_mm_or_si128(equal(x, '\t'), equal(x, '\n')), low);
  return bits(_mm_or_si128(_mm_or_si128(control, equal(x, '<')),
                           _mm_or_si128(equal(x, '&'), equal(x, ']'))));
}

// Whether the 16 bytes at p start with five three-byte sequences led by E1…EC, both following
// bytes of each continuation bytes: the same test as the loop in plainRunOn, five at once.
inline bool fiveThreeByte(const char* p) {
  const __m128i x = load16(p);
  // x - 0xE1 within 0…0x0B, compared signed once 0 is moved to -128.
  const __m128i shifted =
      _mm_xor_si128(_mm_sub_epi8(x, _mm_set1_epi8('\xE1')), _mm_set1_epi8('\x80'));
  const unsigned lead = bits(_mm_cmplt_epi8(shifted, _mm_set1_epi8('\x8C')));
  const unsigned continuation =
      bits(_mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8('\xC0')), _mm_set1_epi8('\x80')));
  // Leads at bytes 0, 3, 6, 9 and 12, continuation bytes between them.
  return (lead & 0x1249u) == 0x1249u && (continuation & 0x6DB6u) == 0x6DB6u;
}

#endif

// The end of the run of text from p on that needs no look, read byte by byte in ASCII and
// sequence by sequence beyond; plainRun goes through plain ASCII faster first.
inline const char* plainRunOn(const char* p, const char* end) {
  for (;;) {
    while (p < end && is(kTextByte, *p)) ++p;
    if (p == end || static_cast<std::uint8_t>(*p) < 0x80) return p;
    // Three-byte sequences led by E1…EC (most of the BMP, kana and CJK among it) are
    // complete and allowed once both following bytes are continuation bytes. Japanese text
    // is a run of them: they are taken five at a time where SSE2 is at hand (the step does
    // not hang on the bytes, so the processor runs ahead), then one after another.
    const char* q = p;
#if defined(__SSE2__)
    while (end - q >= 16 && fiveThreeByte(q)) q += 15;
#endif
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

// The end of the run of text from p on that needs no look: plain ASCII and complete,
// allowed UTF-8 sequences.
inline const char* plainRun(const char* p, const char* end) {
#if defined(__SSE2__)
  // Plain ASCII sixteen bytes at a time; where the run ends or a multi-byte sequence starts,
  // plainRunOn takes over.
  for (; end - p >= 16; p += 16) {
    if (const unsigned look = textLook(p); look != 0) {
      p += std::countr_zero(look);
      break;
    }
  }
#else
  // Byte by byte for the first 16 bytes: most runs are shorter, or stop at a multi-byte
  // sequence; a longer run goes on a word at a time.
  const char* first = end - p > 16 ? p + 16 : end;
  while (p < first && is(kTextByte, *p)) ++p;
  if (p == first) p = skipPlainWords<true>(p, end);
#endif
  return plainRunOn(p, end);
}

}  // namespace xmlText

// The parts of the straight run, one for each kind of token; always inlined into it, so that
// the loop stays one loop.

const char* xmlScanner::state::tightText(const char* p) {
  using namespace xmlText;
  const char* const e = E;
  const char* run = p;
#if defined(__SSE2__)
  // Texts between tags are short: most end within the first 16 bytes, found at once.
  if (e - p >= 16) {
    const unsigned look = textLook(p);
    p = look == 0 ? plainRun(p + 16, e) : p + std::countr_zero(look);
    if (p < e && static_cast<std::uint8_t>(*p) >= 0x80) p = plainRunOn(p, e);
  } else {
    p = plainRun(p, e);
  }
#else
  // Texts between tags are short: byte by byte for the first 8 bytes, then on in blocks.
  const char* first = e - p > 8 ? p + 8 : e;
  while (p < first && is(kTextByte, *p)) ++p;
  if (p == first || (p < e && static_cast<std::uint8_t>(*p) >= 0x80)) p = plainRun(p, e);
#endif
  if (Mode == mode::collect && Depth == Boundary) {
    room(Text, static_cast<std::size_t>(p - run));
    Text.append(run, static_cast<std::size_t>(p - run));
  }
  return p;
}

template <class H>
const char* xmlScanner::state::tightEndTag(const char* p, step& s) {
  // The end of the open element, its name right before '>'; the root's end goes the general
  // way. The name's bytes are matched first: none of them is '<', so a match stays before
  // the guard, and so does the '>' looked at after it.
  if (Depth < 2) return nullptr;
  const std::string_view open = Elements[static_cast<std::size_t>(Depth - 1)];
  const std::size_t n = open.size();
  // Most names that end are one letter (a cell's and its value's).
  if (p[2] != open[0] || !sameName({p + 3, n - 1}, {open.data() + 1, n - 1}) || p[n + 2] != '>')
    return nullptr;
  if (const step closed = close<H>(); closed != step::next) {
    s = closed;
    return nullptr;
  }
  return p + n + 3;
}

template <class H>
const char* xmlScanner::state::tightStartTag(const char* p, step& s) {
  using namespace xmlText;
  // Each attribute is compared with those before it.
  xmlAttribute* const attributes = StraightAttributes.data();
  constexpr std::size_t most = kStraightAttributes;
  // A name, then for each attribute one space, a name, '=' and a quoted value of plain
  // ASCII, then '>' or "/>". A colon ends the plain name: the local name follows it. Each
  // byte looked at past one that was not '<' lies before the guard.
  const char* c = p + 1;
  if (!is(kPlainNameStartByte, *c)) return nullptr;
  do ++c;
  while (is(kPlainNameByte, *c));
  if (*c == ':') return nullptr;
  const std::string_view name(p + 1, static_cast<std::size_t>(c - p - 1));
  std::size_t count = 0;
  while (*c != '>') {
    if (*c != ' ') {
      if (*c != '/' || c[1] != '>') return nullptr;
      ++c;
      break;
    }
    if (!is(kNameStartByte, c[1]) || count == most) return nullptr;
    const char* an = ++c;
    // A sheet's names are one letter, '=' right after it. Longer names are read two bytes a
    // step, as values below: names like xml:space are common.
    if (*++c != '=') {
      while (is(kNameByte, c[0]) && is(kNameByte, c[1])) c += 2;
      if (is(kNameByte, *c)) ++c;
      if (*c != '=') return nullptr;
    }
    const std::string_view attribute(an, static_cast<std::size_t>(c - an));
    if (c[1] != '"' && c[1] != '\'') return nullptr;
    const char quote = c[1];
    const char* v = c + 2;
    c = v;
    // Two bytes a step: the second is looked at only past a plain first, so not past the
    // closing quote.
    while (is(kValueByte, c[0]) && is(kValueByte, c[1])) c += 2;
    if (is(kValueByte, *c)) ++c;
    if (*c != quote) return nullptr;
    // Names of one tag mostly differ in their first byte: it is compared first.
    for (std::size_t i = 0; i < count; ++i)
      if (attributes[i].Name[0] == *an &&
          sameName({attributes[i].Name.data() + 1, attributes[i].Name.size() - 1},
                   {an + 1, attribute.size() - 1}))
        return nullptr;
    attributes[count++] = {attribute, {v, static_cast<std::size_t>(c - v)}};
    ++c;
  }
  if (Depth >= kMaxXMLDepth) return nullptr;
  // At the '>' now: the tag is empty when "/>" ends it (a name or a quote comes before the
  // '>' of any other).
  const bool empty = c[-1] == '/';
  // Inside the root an empty tag's end leaves the root open: the scan stays in content.
  s = element<H>(name, 0, empty, std::span(attributes, count));
  return c + 1;
}

template <class H>
const char* xmlScanner::state::tightRun(const char* p, step& s) {
  const char* const e = E;
  const char* guard = Guard;
  if (p == e) return p;
  for (;;) {
    if (*p != '<') {
      p = tightText(p);
      if (p == e || *p != '<') return p;
    }
    // Every loop over the bytes of a tag stops at a '<' at the latest: up to the last '<' of
    // the buffer they need no test for its end. The tag at that last '<' goes the general way.
    if (!guard) {
      guard = e;
      while (*--guard != '<') {
      }
      Guard = guard;
    }
    // Tags one right after the other: each ends before the guard, so the byte after it lies
    // in the buffer. A tag that is not in its plainest form, or whose end stops the scan,
    // ends the run where it starts; a start tag that stops the scan ends it past the tag.
    do {
      if (p == guard) return p;
      if (p[1] == '/') {
        const char* next = tightEndTag<H>(p, s);
        if (!next) return p;
        p = next;
        continue;
      }
      step opened = step::next;
      const char* next = tightStartTag<H>(p, opened);
      if (!next) return p;
      if (opened != step::next) {
        s = opened;
        return next;
      }
      p = next;
    } while (*p == '<');
  }
}

template <class Handler>
void xmlScanner::straightRunFor(state& s) {
  state::step stepped = state::step::next;
  s.P = s.tightRun<Handler>(s.P, stepped);
  s.Stepped = stepped;
}

}  // namespace glimro::sheet
