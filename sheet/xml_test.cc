/*
 * Checks readXML from outside, through nothing but the events it hands to a handler and the status
 * it returns. A recorder turns the events into one string, so a whole read is compared with a
 * single expected text. The two table tests go through run, which feeds a document in pieces of a
 * chosen size and folds success and failure into one string. The other two call readXML with their
 * own source, to count the reads or to fail at once.
 */
#include "sheet/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace glimro::sheet {
namespace {

// Writes every event into Trace: "<name a=v>" for a start (attributes id and r), "</name>"
// for an end, "</name:text>" for the end of an element whose text was collected. Elements
// named t or v are collected, elements named skip are skipped, stop stops.
class recorder final : public xmlHandler {
 public:
  std::string Trace;

  xmlAction startElement(std::string_view name, const xmlAttributes& attributes) override {
    Trace += "<" + std::string(name);
    // The fixed key order puts id before r whatever their order in the document, and an absent
    // attribute leaves nothing in the trace.
    for (std::string_view key : {"id", "r"})
      if (auto value = attributes.find(key))
        Trace += " " + std::string(key) + "=" + std::string(*value);
    Trace += ">";
    if (name == "t" || name == "v") return xmlAction::text;
    // A skipped element leaves a start with no matching end in the trace, so the expected text for
    // a skipped root is just "<skip>".
    if (name == "skip") return xmlAction::skip;
    if (name == "stop") {
      // Failure is set before stopping because its message is what the caller gets back: run turns
      // it into "error: stopped by the handler".
      Failure = error("stopped by the handler");
      return xmlAction::stop;
    }
    return xmlAction::descend;
  }
  bool endElement(std::string_view name, std::string_view text) override {
    Trace += "</" + std::string(name);
    if (name == "t" || name == "v") Trace += ":" + std::string(text);
    Trace += ">";
    return true;
  }
};

// Reads `doc` in pieces of `piece` bytes; gives the trace, or "error: " and the message.
std::string run(std::string_view doc, std::size_t piece) {
  recorder handler;
  std::size_t at = 0;
  status s = readXML(
      handler,
      [&](std::span<char> out) -> result<std::size_t> {
        // The smallest of three bounds: the room offered, the piece size under test and what is
        // left. Once the document is used up this is 0, which tells the reader that the input has
        // ended.
        std::size_t n = std::min({out.size(), piece, doc.size() - at});
        std::copy_n(doc.data() + at, n, out.data());
        at += n;
        return n;
      },
      piece);
  // On failure the events recorded so far are dropped, so an error case compares the message
  // alone.
  return s ? handler.Trace : "error: " + s.error().Message;
}

TEST(XML, ReportsElementsByLocalNameAndCollectsText) {
  struct {
    const char* Name;
    std::string Doc;
    std::string Want;
  } cases[] = {
      {"prefixes dropped, last attribute of a local name wins, declarations are no attributes",
       R"(<x:root xmlns:x="u" xmlns:r="w"><x:a id="1" r:id="2" r="A1"/></x:root>)",
       "<root><a id=2 r=A1></a></root>"},
      {"own text only, references and CDATA resolved, not trimmed",
       "<root><t> a&lt;&amp;&#x3042;<b>not</b><![CDATA[<c>]]>\n</t></root>",
       "<root><t></t: a<&あ<c>\n></root>"},
      {"elements inside a collected one are not reported", "<root><v>1<t>2</t>3</v><t/></root>",
       "<root><v></v:13><t></t:></root>"},
      {"a skipped element is passed over whole", "<root><skip><t>x</t><a/></skip><a/></root>",
       "<root><skip><a></a></root>"},
      {"the root may be skipped", "<skip><a/></skip>", "<skip>"},
      {"prolog, comments and what follows the root are not looked at",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- c --><root/>\n<<junk & more",
       "<root></root>"},
      {"a byte order mark is allowed", "\xEF\xBB\xBF<root/>", "<root></root>"},
  };
  for (const auto& c : cases) {
    // One byte at a time splits every tag, reference and multi-byte character, three bytes split
    // them at shifting places, and 65,536 hands over each of these documents in one read. The
    // trace has to be the same for all three.
    for (std::size_t piece : {1u, 3u, 1u << 16}) {
      EXPECT_EQ(run(c.Doc, piece), c.Want) << c.Name << ", pieces of " << piece;
    }
  }
}

TEST(XML, RefusesWhatIsNotStrictUTF8XML) {
  std::string deep, deepEnd;
  // Builds exactly kMaxXMLDepth open tags and their end tags. One more element inside them crosses
  // the cap, and the message expected for that spells out 256, so it must change along with the
  // constant.
  for (int i = 0; i < kMaxXMLDepth; ++i) deep += "<a>", deepEnd += "</a>";
  struct {
    const char* Name;
    std::string Doc;
    std::string Want;
  } cases[] = {
      {"empty", "", "error: xml: no element found at line 1, column 1"},
      {"mismatched tag", "<a><b></a>", "error: xml: mismatched tag at line 1, column 9"},
      {"cut off", "<a><b>text", "error: xml: no element found at line 1, column 11"},
      {"text before the root", "x<a/>",
       "error: xml: not well-formed (invalid token) at line 1, column 2"},
      {"invalid UTF-8", "<a>\xff</a>",
       "error: xml: not well-formed (invalid token) at line 1, column 4"},
      {"overlong UTF-8", "<a>\xC0\xBC</a>",
       "error: xml: not well-formed (invalid token) at line 1, column 4"},
      {"other encodings", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
       "error: xml: encoding \"ISO-8859-1\" is not supported"},
      {"undefined entity", "<a>&lol;</a>", "error: xml: undefined entity at line 1, column 4"},
      {"entity expansion",
       "<!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;&l;\">]><a>&l2;</a>",
       "error: xml: entity declarations are not allowed"},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
       "error: xml: entity declarations are not allowed"},
      {"entity of an external subset", "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&e;</a>",
       "error: xml: undefined entity \"e\""},
      {"nesting at the cap", deep + deepEnd, deep.substr(0, 6) + "...ok"},
      {"nesting past the cap", deep + "<a/>" + deepEnd,
       "error: xml: elements nested deeper than 256 levels"},
      {"handler stops", "<a><stop/></a>", "error: stopped by the handler"},
  };
  for (const auto& c : cases) {
    std::string got = run(c.Doc, 1u << 16);
    // Shortens a successful trace to its first six characters, so the case at the cap compares
    // "<a><a>...ok" instead of hundreds of tags. Errors stay whole.
    if (!got.starts_with("error: ") && got.size() > 6) got = got.substr(0, 6) + "...ok";
    EXPECT_EQ(got, c.Want) << c.Name;
  }
}

TEST(XML, ALongTokenGrowsThePiecesInsteadOfBeingScannedAgainAndAgain) {
  // A 1 MiB attribute in pieces of 64 bytes: without growing pieces the reader would be
  // fed 16,384 times and scan the open token each time.
  std::string doc = "<a x=\"" + std::string(1 << 20, 'y') + "\"><t>end</t></a>";
  recorder handler;
  std::size_t at = 0, calls = 0;
  status s = readXML(
      handler,
      [&](std::span<char> out) -> result<std::size_t> {
        ++calls;
        // Unlike the source in run, this one fills all the room it is offered, so the number of
        // calls shows how far the pieces have grown.
        std::size_t n = std::min(out.size(), doc.size() - at);
        std::copy_n(doc.data() + at, n, out.data());
        at += n;
        return n;
      },
      64);
  ASSERT_TRUE(s) << s.error().Message;
  EXPECT_EQ(handler.Trace, "<a><t></t:end></a>");
  // Fewer than 200 calls for about 1,048,600 bytes means more than 5,000 bytes a call on average,
  // out of reach if pieces stayed at 64.
  EXPECT_LT(calls, 200u);
}

TEST(XML, SourceErrorsArePassedOn) {
  recorder handler;
  status s = readXML(
      handler, [](std::span<char>) -> result<std::size_t> { return fail("zip: checksum error"); },
      64);
  // The source's message must arrive unchanged, with no "xml: " prefix or position added. "read"
  // stands in for a success, which has no error to look at.
  EXPECT_EQ(s ? "read" : s.error().Message, "zip: checksum error");
}

}  // namespace
}  // namespace glimro::sheet
