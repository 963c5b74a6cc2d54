// expat as the oracle of the XML scanner, for the differential test and fuzz target only (the
// programs never link expat). Both read the same bytes, fed in the same pieces; each outcome
// is the verdict and, when accepted, the elements with their attributes and the own text of
// every element.
//
// Where the scanner refuses on purpose what expat accepts, deliberateRefusal() states the
// rule; the scanner's table of cases shows each one.
#pragma once

#include <expat.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/xlsx/xml_scanner.h"

namespace glimro::sheet::testing {

struct xmlOutcome {
  bool Accepted = false;
  std::string Message;  // the scanner's error text
  // "<a x:b=1>…</a>": elements by local name, attributes by their names as written.
  std::string Elements;
  // The own text of every element (its character data outside its child elements), by depth
  // (Texts[0] for the root), in document order.
  std::vector<std::vector<std::string>> Texts;
  bool operator==(const xmlOutcome&) const = default;
};

// The rules by which the scanner refuses documents expat reads:
// - document type declarations (entity declarations are how entities are attacked, and
//   workbook parts never have one);
// - nesting deeper than kMaxXMLDepth elements (bounds the element stack);
// - names with characters outside ASCII (workbook parts use ASCII names only);
// - an XML version other than 1.0, and a declared encoding other than UTF-8 (expat reads
//   with UTF-8 forced and would ignore the declaration).
inline bool deliberateRefusal(std::string_view message) {
  for (std::string_view rule :
       {"document type declarations are not allowed", "levels at offset",
        "name with a character outside ASCII", "is not supported at offset"})
    if (message.find(rule) != std::string_view::npos) return true;
  return false;
}

// Pieces of doc cut at the ascending positions `cuts`.
inline std::vector<std::string_view> piecesOf(std::string_view doc,
                                              std::span<const std::size_t> cuts) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    pieces.push_back(doc.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(doc.substr(from));
  return pieces;
}

inline xmlOutcome expatRead(std::string_view doc, std::span<const std::size_t> cuts) {
  struct reader {
    xmlOutcome Out;
    std::vector<std::string> Open;  // own text of each open element
  } r;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &r);
  XML_SetElementHandler(
      p,
      [](void* user, const XML_Char* name, const XML_Char** attributes) {
        auto& s = *static_cast<reader*>(user);
        s.Out.Elements += "<" + std::string(localName(name));
        for (const XML_Char** a = attributes; *a; a += 2)
          s.Out.Elements += " " + std::string(a[0]) + "=" + std::string(a[1]);
        s.Out.Elements += ">";
        s.Open.emplace_back();
        // The element's place among those of its depth, in document order.
        if (s.Out.Texts.size() < s.Open.size()) s.Out.Texts.resize(s.Open.size());
        s.Out.Texts[s.Open.size() - 1].emplace_back();
      },
      [](void* user, const XML_Char* name) {
        auto& s = *static_cast<reader*>(user);
        s.Out.Elements += "</" + std::string(localName(name)) + ">";
        // No later element of the same depth can have started inside this one.
        s.Out.Texts[s.Open.size() - 1].back() = std::move(s.Open.back());
        s.Open.pop_back();
      });
  XML_SetCharacterDataHandler(p, [](void* user, const XML_Char* text, int length) {
    auto& s = *static_cast<reader*>(user);
    if (!s.Open.empty()) s.Open.back().append(text, static_cast<std::size_t>(length));
  });
  bool ok = true;
  std::vector<std::string_view> pieces = piecesOf(doc, cuts);
  for (std::size_t i = 0; i < pieces.size() && ok; ++i)
    ok = XML_Parse(p, pieces[i].data(), static_cast<int>(pieces[i].size()),
                   i + 1 == pieces.size()) == XML_STATUS_OK;
  XML_ParserFree(p);
  if (!ok) return {};
  r.Out.Accepted = true;
  return r.Out;
}

// The scanner, once to report every element and then once per depth to collect the own text
// of the elements at that depth.
inline xmlOutcome scannerRead(std::string_view doc, std::span<const std::size_t> cuts) {
  struct handler final : xmlHandler {
    int TextDepth = 0;  // collect at this depth (1 for the root); 0: report every element
    int Depth = 0;
    int Deepest = 0;
    std::string Elements;
    std::vector<std::string> Texts;
    xmlAction startElement(std::string_view name, const xmlAttributes& attributes) override {
      ++Depth;
      Deepest = std::max(Deepest, Depth);
      Elements += "<" + std::string(name);
      for (const xmlAttribute& a : attributes.all())
        Elements += " " + std::string(a.Name) + "=" + std::string(a.Value);
      Elements += ">";
      return Depth == TextDepth ? xmlAction::text : xmlAction::descend;
    }
    bool endElement(std::string_view name, std::string& text) override {
      if (Depth == TextDepth) Texts.push_back(text);
      --Depth;
      Elements += "</" + std::string(name) + ">";
      return true;
    }
  };
  std::vector<std::string_view> pieces = piecesOf(doc, cuts);
  xmlOutcome out;
  auto run = [&](handler& h) -> bool {
    xmlScanner scanner(h);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      result<bool> r = scanner.feed(pieces[i], i + 1 == pieces.size());
      if (!r) {
        out.Message = r.error().Message;
        return false;
      }
    }
    return true;
  };
  handler all;
  if (!run(all)) return out;
  out.Accepted = true;
  out.Elements = all.Elements;
  for (int depth = 1; depth <= all.Deepest; ++depth) {
    handler h;
    h.TextDepth = depth;
    if (!run(h)) return out;
    out.Texts.push_back(std::move(h.Texts));
  }
  return out;
}

// Empty when the scanner and expat agree on doc fed in the pieces cut at `cuts`, else what
// differs.
inline std::string compareWithExpat(std::string_view doc, std::span<const std::size_t> cuts) {
  xmlOutcome ours = scannerRead(doc, cuts);
  xmlOutcome theirs = expatRead(doc, cuts);
  if (!ours.Accepted && (!theirs.Accepted || deliberateRefusal(ours.Message))) return {};
  if (ours.Accepted != theirs.Accepted)
    return ours.Accepted ? "expat refuses what the scanner accepts"
                         : "the scanner refuses what expat accepts: " + ours.Message;
  if (ours.Elements != theirs.Elements)
    return "elements differ:\n  scanner " + ours.Elements + "\n  expat   " + theirs.Elements;
  if (ours.Texts != theirs.Texts) return "texts differ";
  return {};
}

}  // namespace glimro::sheet::testing
