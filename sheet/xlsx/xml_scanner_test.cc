/*
 * Runs the scanner over small documents and compares one string per scan with the expected one. A
 * recording handler turns the events into a trace and also picks what the scanner does with
 * certain elements; a helper feeds the document in pieces and gives that trace, or the error text
 * in its place. The tables of accepted and refused documents go through every single cut as well
 * as byte by byte, so an outcome or an error offset that depends on where a piece ends shows up.
 * The remaining tests cover long tokens, the read that ends with the root, errors of the source
 * and the attribute lookup.
 */
#include "sheet/xlsx/xml_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/xlsx/xml_read_test_util.h"
#include "sheet/xlsx/xml_straight_run.h"

namespace glimro::sheet {
namespace {

// Writes every event into Trace: "<name a=v …>" for a start with all its attributes as
// written, "</name>" for an end, "</name:text>" for the end of an element whose text was
// collected. Elements named t or v are collected, elements named skip are skipped, stop stops.
// The scanner calls it directly, as it calls the workbook's large parts; the differential
// test's handler is called through the virtual functions.
class recorder final : public xmlHandlerFor<recorder> {
 public:
  // Grows over all the pieces of one scan and is not reset, so each scan needs a recorder of its
  // own.
  std::string Trace;

  // The answer steers the scanner for the element just opened, and with it which events come next.
  // The name arrives without its prefix, while attribute names keep theirs: <x:a x:b="1"> is
  // written as "<a x:b=1>".
  xmlAction startElement(std::string_view name, const xmlAttributes& attributes) override {
    Trace += "<" + std::string(name);
    // Goes through all() so that namespace declarations show in the trace too; the lookups by name
    // pass over them.
    for (const xmlAttribute& a : attributes.all())
      Trace += " " + std::string(a.Name) + "=" + std::string(a.Value);
    Trace += ">";
    // While text is collected, the elements inside are not reported and their own text is left
    // out. <v>1<t>2</t>3</v> therefore gives "<v>" at once and "</v:13>" at its end, with no sign
    // of the t.
    if (name == "t" || name == "v") return xmlAction::text;
    // A skipped element has no end event either, as close() calls endElement only when it has a
    // text to hand over. Its trace is a lone "<skip>", with no "</skip>" to look for.
    if (name == "skip") return xmlAction::skip;
    if (name == "stop") {
      // Has to be set before the stop is returned: the scan then fails with this very message,
      // without the "xml: " and the offset that the scanner's own errors carry.
      Failure = error("stopped by the handler");
      return xmlAction::stop;
    }
    return xmlAction::descend;
  }
  // Called for elements that were descended into or collected. For the former the text is empty,
  // so only t and v have one worth recording.
  bool endElement(std::string_view name, std::string& text) override {
    Trace += "</" + std::string(name);
    if (name == "t" || name == "v") {
      Trace += ":" + text;
      // Swapping with a temporary frees the buffer as well as emptying it, which clear() would not
      // do. The scanner has to cope with a text that lost its capacity between two collected
      // elements.
      std::string().swap(text);  // a handler may take the text's storage
    }
    Trace += ">";
    // False would make close() stop the scan.
    return true;
  }
};

// Scans the whole document, fed as pieces cut at `cuts`, to its end: the trace, or "error: "
// and the message.
std::string scan(std::string_view doc, const std::vector<std::size_t>& cuts) {
  // The cuts must ascend and stay within the document: a cut smaller than the one before would
  // make to - from wrap round. N cuts make N + 1 pieces, so {2} feeds "<a/>" as "<a" and "/>".
  // Equal neighbours, 0 or the document's size give an empty piece.
  recorder handler;
  xmlScanner scanner(handler);
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : doc.size();
    // Only the final piece is announced as the last, even when it is empty. The bool inside the
    // result is not looked at: feeding goes on after the root has ended, so that junk in a later
    // piece is still met.
    result<bool> r = scanner.feed(doc.substr(from, to - from), i == cuts.size());
    // The events recorded before a failure are dropped, so an error case says nothing about what
    // the handler had seen by then.
    if (!r) return "error: " + r.error().Message;
    from = to;
  }
  return handler.Trace;
}

// Want is compared with what scan() gives: a trace, or "error: " and the message. Doc is a
// std::string so that it can hold a NUL byte.
struct scanCase {
  const char* Name;
  std::string Doc;
  std::string Want;
};

// Every case whole, cut in two at every byte, and in pieces of one byte: the same outcome.
void expectEverySplit(const scanCase& c) {
  // No cuts means a single piece that is also the last one.
  EXPECT_EQ(scan(c.Doc, {}), c.Want) << c.Name;
  // Both ends are included: cut 0 feeds an empty piece first, the cut at the size an empty one
  // last. For "<a/>" that makes five scans. ASSERT leaves this function at the first cut that
  // fails, which keeps a broken case from reporting every cut; the caller goes on with its next
  // case.
  for (std::size_t cut = 0; cut <= c.Doc.size(); ++cut)
    ASSERT_EQ(scan(c.Doc, {cut}), c.Want) << c.Name << ", cut at " << cut;
  std::vector<std::size_t> bytes;
  // Cuts at 1 to size - 1, so "<a/>" is cut at 1, 2 and 3 into four pieces. An empty document gets
  // no cuts, because i is compared with the size itself and not with size - 1, which would wrap.
  for (std::size_t i = 1; i < c.Doc.size(); ++i) bytes.push_back(i);
  EXPECT_EQ(scan(c.Doc, bytes), c.Want) << c.Name << ", byte by byte";
}

// nested(2) is "<a><a></a></a>". Without attributes, text or empty tags the recorder's trace reads
// just like the document.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) open += "<a>", close += "</a>";
  return open + close;
}

TEST(XMLScanner, AcceptsEachConstruct) {
  // The trace expected for 256 levels, the deepest nesting accepted; the test of faults opens one
  // level more and is refused.
  std::string atCap;
  for (int i = 0; i < 256; ++i) atCap += "<a>";
  for (int i = 0; i < 256; ++i) atCap += "</a>";
  const std::string run = "ghijklmnopqrstuvwxyzGHIJ";         // long enough for the bulk text scan
  // 15 characters of three bytes each.
  const std::string kana = "あいうえおかきくけこさしすせそ";  // long enough for the bulk check
  std::string manyAttributes = "<a", manyReported = "<a";
  // 40 attributes exceed both the 8 that the straight run takes and the 16 the state first has
  // room for. The document quotes the values and the trace does not: b7='7' is reported as b7=7.
  for (int i = 0; i < 40; ++i) {
    manyAttributes += " b" + std::to_string(i) + "='" + std::to_string(i) + "'";
    manyReported += " b" + std::to_string(i) + "=" + std::to_string(i);
  }
  // Some literals are broken in two after a hexadecimal escape because an escape takes in every
  // hex digit that follows: "\xBF" directly before "A>" would be read as one longer escape.
  // Joining the halves would change the bytes or fail to compile.
  const scanCase cases[] = {
      {"declaration, encoding in any case, standalone",
       "<?xml version='1.0' encoding=\"utf-8\" standalone='yes' ?>\n<a/>", "<a></a>"},
      {"declaration with version only", "<?xml version=\"1.0\"?><a/>", "<a></a>"},
      {"byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "<a></a>"},
      {"attributes in either quote, white space around =", "<a  b = 'x\"' c=\"y'\"\n></a >",
       "<a b=x\" c=y'></a>"},
      {"prefixes dropped from element names, kept on attributes",
       R"(<x:a xmlns:x="u" x:b="1"><x:v>2</x:v></x:a>)", "<a xmlns:x=u x:b=1><v></v:2></a>"},
      {"predefined entities and character references",
       "<v>&lt;&gt;&amp;&quot;&apos;&#65;&#x3042;&#x10FFFF;&#0000065;</v>",
       "<v></v:<>&\"'A\xE3\x81\x82\xF4\x8F\xBF\xBF"
       "A>"},
      {"references in attribute values", "<a b='&lt;&#x3042;&amp;amp;'/>", "<a b=<あ&amp;></a>"},
      {"attribute white space normalised, references to it kept",
       "<a b='x\ty\r\nz\rw\n&#9;&#10;'/>", "<a b=x y z w \t\n></a>"},
      {"line ends normalised in text and CDATA", "<v>a\r\nb\rc\n\r<![CDATA[d\r\ne\r]]>\r</v>",
       "<v></v:a\nb\nc\n\nd\ne\n\n>"},
      {"CDATA holds markup characters", "<v><![CDATA[<&]>]]]></v>", "<v></v:<&]>]>"},
      {"']' and '>' alone in text", "<v>]>]]</v>", "<v></v:]>]]>"},
      {"UTF-8 text of every length, 0x7F allowed",
       "<v>\x7F\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80</v>",
       "<v></v:\x7F\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80>"},
      {"long text runs: markup, references, line ends and UTF-8 past 24 plain bytes",
       "<v>" + run + "<x/>" + run + "&amp;" + run + "\r\n" + run + "]>" + run + "\xE3\x81\x82" +
           run + "\xC3\xA9\t" + run + "\xE1\x80\x80\xEC\xBF\xBF\xED\x9F\xBF\xEE\x80\x80" + run +
           "</v>",
       "<v></v:" + run + run + "&" + run + "\n" + run + "]>" + run + "\xE3\x81\x82" + run +
           "\xC3\xA9\t" + run + "\xE1\x80\x80\xEC\xBF\xBF\xED\x9F\xBF\xEE\x80\x80" + run + ">"},
      {"long CDATA runs: markup characters, then its end",
       "<v><![CDATA[" + run + "<&>" + run + "]]>" + run + "</v>",
       "<v></v:" + run + "<&>" + run + run + ">"},
      {"comments and processing instructions everywhere",
       "<!-- c --><?pi x?><a><!----><?pi?><?xml-stylesheet a?>x</a><!-- - --> <?pi\n?>\n",
       "<a></a>"},
      {"own text only: elements inside a collected one are checked, not reported",
       "<a><v>1<t>2</t>3</v><t/></a>", "<a><v></v:13><t></t:></a>"},
      {"a skipped element is checked whole but not reported",
       "<a><skip><t>x</t><b c='1'/></skip><b/></a>", "<a><skip><b></b></a>"},
      {"names with digits, dots, dashes, colons", "<_a.b-c:d1 e-f.g='1'/>", "<d1 e-f.g=1></d1>"},
      {"nesting at the cap", nested(256), atCap},
      {"more attributes than the scanner first makes room for", manyAttributes + "/>",
       manyReported + "></a>"},
      {"long runs of three-byte characters with others among them",
       "<v>" + kana + "\xED\x9F\xBF" + kana + "\xE0\xA0\x80" + kana + "\xEF\xBF\xBD" + kana + "x" +
           kana + "</v>",
       "<v></v:" + kana + "\xED\x9F\xBF" + kana + "\xE0\xA0\x80" + kana + "\xEF\xBF\xBD" + kana +
           "x" + kana + ">"},
      {"inside the root: names of 7 and 8 bytes, prefixes, values needing a second look",
       "<r><abcdefgh><abcdefg><a>x</a ></abcdefg></abcdefgh><x:y a:b='1'/>"
       "<c d='x\"y' e=\"'\" f='&amp;\t'/><c  d='1'/><r/></r>",
       "<r><abcdefgh><abcdefg><a></a></abcdefg></abcdefgh><y a:b=1></y><c d=x\"y e=' f=& >"
       "</c><c d=1></c><r></r></r>"},
  };
  for (const auto& c : cases) expectEverySplit(c);
}

TEST(XMLScanner, RefusesEachFaultSayingWhatAndWhere) {
  std::string deep;
  // Counts to 256 inclusive and so opens 257 elements. The one too many starts after 256 tags of
  // three bytes, which is the offset 768 expected below.
  for (int i = 0; i <= 256; ++i) deep += "<a>";
  // 24 bytes long, which the expected offsets build on. After "<a>" the byte behind the run is at
  // 3 + 24 = 27; in a CDATA section, whose opening ends at 12, it is at 36.
  const std::string run = "ghijklmnopqrstuvwxyzGHIJ";         // long enough for the bulk text scan
  // After "<a>" the byte behind it is at 3 + 45 = 48. A cut of this string must fall on a multiple
  // of three to keep characters whole: substr(0, 12) is four of them, and the fault after it is at
  // 15.
  const std::string kana = "あいうえおかきくけこさしすせそ";  // 45 bytes
  // The offset is part of what is checked, and it counts from the document's start however the
  // pieces fall. Some faults are placed at the offending byte, others at the start of their token:
  // a duplicate attribute is reported at the tag's '<', hence offset 0. The document with a NUL
  // gives its length, 10, since without it the string would end at the NUL.
  const scanCase cases[] = {
      {"empty", "", "error: xml: no root element at offset 0"},
      {"white space only", " \n", "error: xml: no root element at offset 2"},
      {"cut off in an element", "<a><b>text",
       "error: xml: the input ends inside an element at offset 10"},
      {"cut off in a tag", "<a><b c='>", "error: xml: the input ends inside a tag at offset 3"},
      {"cut off in a malformed tag", "<a><b c d",
       "error: xml: the input ends inside a tag at offset 3"},
      {"cut off in a CDATA section", "<a><![CDATA[x]]",
       "error: xml: the input ends inside a CDATA section at offset 15"},
      {"cut off in a comment", "<a/><!-- x -",
       "error: xml: the input ends inside a comment at offset 4"},
      {"text before the root", "x<a/>", "error: xml: text before the root element at offset 0"},
      {"text after the root", "<a/>x", "error: xml: junk after the root element at offset 4"},
      {"two roots", "<a/> <b/>", "error: xml: junk after the root element at offset 5"},
      {"mismatched end tag", "<a><b></a>",
       "error: xml: end tag does not match the open element at offset 6"},
      {"end tag before any element", "</a>",
       "error: xml: end tag outside the root element at offset 0"},
      {"malformed end tag", "<a></a b>", "error: xml: malformed end tag at offset 7"},
      {"invalid UTF-8", "<a>\xFF</a>", "error: xml: invalid UTF-8 at offset 3"},
      {"overlong UTF-8", "<a>\xC0\xBC</a>", "error: xml: invalid UTF-8 at offset 3"},
      {"surrogate in UTF-8", "<a>\xED\xA0\x80</a>", "error: xml: invalid UTF-8 at offset 3"},
      {"above U+10FFFF", "<a>\xF4\x90\x80\x80</a>", "error: xml: invalid UTF-8 at offset 3"},
      {"UTF-8 cut off by the end", "<a>\xE3\x81", "error: xml: invalid UTF-8 at offset 3"},
      {"invalid UTF-8 in an attribute", "<a b='\x80'/>", "error: xml: invalid UTF-8 at offset 6"},
      {"invalid UTF-8 in a comment", "<a><!--\xFE--></a>", "error: xml: invalid UTF-8 at offset 7"},
      {"U+FFFE", "<a>\xEF\xBF\xBE</a>", "error: xml: a character XML does not allow at offset 3"},
      {"control character", "<a>\x01</a>",
       "error: xml: a character XML does not allow at offset 3"},
      {"control character after a long plain run", "<a>" + run + "\x1F" + run + "</a>",
       "error: xml: a character XML does not allow at offset 27"},
      {"control character in CDATA after a long plain run",
       "<a><![CDATA[" + run + "\x1F" + run + "]]></a>",
       "error: xml: a character XML does not allow at offset 36"},
      {"invalid UTF-8 in CDATA after a long plain run",
       "<a><![CDATA[" + run + "\x80" + run + "]]></a>", "error: xml: invalid UTF-8 at offset 36"},
      {"invalid UTF-8 after a long plain run", "<a>" + run + "\x80" + run + "</a>",
       "error: xml: invalid UTF-8 at offset 27"},
      {"]]> after a long plain run", "<a>" + run + "]]>" + run + "</a>",
       "error: xml: \"]]>\" in character data at offset 27"},
      {"three-byte sequence without its continuation bytes",
       "<a>\xE3\x81"
       "A\xE3\xC1\x81</a>",
       "error: xml: invalid UTF-8 at offset 3"},
      {"surrogate after a long run of three-byte characters", "<a>" + kana + "\xED\xA0\x80</a>",
       "error: xml: invalid UTF-8 at offset 48"},
      {"bad continuation byte in a long run of three-byte characters",
       "<a>" + kana.substr(0, 12) + "\xE3\x81\x41" + kana + "</a>",
       "error: xml: invalid UTF-8 at offset 15"},
      {"U+FFFF after a long run of three-byte characters", "<a>" + kana + "\xEF\xBF\xBF</a>",
       "error: xml: a character XML does not allow at offset 48"},
      {"three-byte sequence with a bad last byte", "<a>xyz\xE5\x81\xC0</a>",
       "error: xml: invalid UTF-8 at offset 6"},
      {"NUL in an attribute", std::string("<a b='\0'/>", 10),
       "error: xml: a character XML does not allow at offset 6"},
      {"reference to NUL", "<a>&#0;</a>",
       "error: xml: reference to a character XML does not allow at offset 3"},
      {"reference to a surrogate", "<a b='&#xD800;'/>",
       "error: xml: reference to a character XML does not allow at offset 6"},
      {"reference above U+10FFFF", "<a>&#x110000;</a>",
       "error: xml: reference to a character XML does not allow at offset 3"},
      {"hexadecimal reference with a capital X", "<a>&#X41;</a>",
       "error: xml: malformed character reference at offset 3"},
      {"reference without digits", "<a>&#x;</a>",
       "error: xml: malformed character reference at offset 3"},
      {"reference with a letter", "<a>&#12a;</a>",
       "error: xml: malformed character reference at offset 3"},
      {"reference without ';'", "<a>&amp</a>", "error: xml: malformed reference at offset 7"},
      {"bare ampersand", "<a>a & b</a>", "error: xml: malformed reference at offset 6"},
      {"undefined entity", "<a>&lol;</a>", "error: xml: undefined entity at offset 3"},
      {"undefined entity in an attribute", "<a b='&e;'/>",
       "error: xml: undefined entity at offset 6"},
      {"]]> in text", "<a>x]]>y</a>", "error: xml: \"]]>\" in character data at offset 4"},
      {"document type declaration", "<!DOCTYPE a><a/>",
       "error: xml: document type declarations are not allowed at offset 0"},
      {"entity expansion", "<!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;\">]><a>&l2;</a>",
       "error: xml: document type declarations are not allowed at offset 0"},
      {"other encodings", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
       "error: xml: encoding \"ISO-8859-1\" is not supported at offset 0"},
      {"other versions", "<?xml version=\"1.1\"?><a/>",
       "error: xml: XML version \"1.1\" is not supported at offset 0"},
      {"declaration without version", "<?xml encoding=\"UTF-8\"?><a/>",
       "error: xml: malformed XML declaration at offset 6"},
      {"declaration with a bad standalone", "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>",
       "error: xml: malformed XML declaration at offset 38"},
      {"declaration out of order",
       "<?xml version=\"1.0\" standalone=\"no\" encoding=\"UTF-8\"?><a/>",
       "error: xml: malformed XML declaration at offset 36"},
      {"declaration not at the start", " <?xml version=\"1.0\"?><a/>",
       "error: xml: XML declaration not at the start of the document at offset 1"},
      {"declaration inside the root", "<a><?xml version=\"1.0\"?></a>",
       "error: xml: XML declaration not at the start of the document at offset 3"},
      {"byte order mark later", "<a>\xEF\xBB\xBF</a><!-- -->\xEF\xBB\xBF",
       "error: xml: junk after the root element at offset 18"},
      {"duplicate attribute", "<a b='1' c='2' b='3'/>",
       "error: xml: duplicate attribute at offset 0"},
      {"duplicate among many", "<a b1='' b2='' b3='' b4='' b5='' b6='' b7='' b8='' b9='' b1=''/>",
       "error: xml: duplicate attribute at offset 0"},
      {"'<' in an attribute value", "<a b='<'/>",
       "error: xml: \"<\" in an attribute value at offset 6"},
      {"unquoted value", "<a b=1/>", "error: xml: attribute value not quoted at offset 5"},
      {"attribute without a value", "<a b/>", "error: xml: attribute without a value at offset 4"},
      {"attributes run together", "<a b='1'c='2'/>",
       "error: xml: white space missing before an attribute at offset 8"},
      {"'--' in a comment", "<a><!-- a -- b --></a>",
       "error: xml: \"--\" in a comment at offset 10"},
      {"comment ending in '-'", "<a><!-- a ---></a>",
       "error: xml: \"--\" in a comment at offset 10"},
      {"CDATA before the root", "<![CDATA[x]]><a/>",
       "error: xml: CDATA section outside the root element at offset 0"},
      {"other markup declarations", "<a><!ELEMENT a></a>",
       "error: xml: malformed markup at offset 3"},
      {"element name not starting a name", "<1/>", "error: xml: malformed markup at offset 1"},
      {"name outside ASCII", "<\xC3\xA9/>",
       "error: xml: name with a character outside ASCII at offset 1"},
      {"attribute name outside ASCII", "<a b\xC3\xA9='1'/>",
       "error: xml: name with a character outside ASCII at offset 4"},
      {"instruction target \"xml\" and more outside ASCII", "<a><?xml\xD3\x8Cx a?></a>",
       "error: xml: name with a character outside ASCII at offset 8"},
      {"processing instruction without a target", "<a><? x?></a>",
       "error: xml: malformed processing instruction at offset 5"},
      {"nesting past the cap", deep,
       "error: xml: elements nested deeper than 256 levels at offset 768"},
      {"handler stops", "<a><stop/></a>", "error: stopped by the handler"},
  };
  for (const auto& c : cases) expectEverySplit(c);
}

// Faulty tags inside the root, with more markup after them: met while reading a run of
// tags, they are refused with the same words as anywhere else (offsets counted from the tag).
TEST(XMLScanner, RefusesFaultyTagsAmongOthers) {
  // At is counted from the tag's own '<'. The mismatched names of seven and eight bytes differ in
  // their last letter alone, so a comparison that fell short by one byte would let them through.
  const struct {
    const char* Tag;
    const char* What;
    int At;
  } cases[] = {
      {"<ab></a>", "end tag does not match the open element", 4},
      {"<a></ab>", "end tag does not match the open element", 3},
      {"<abcdefg></abcdefh>", "end tag does not match the open element", 9},
      {"<abcdefgh></abcdefgi>", "end tag does not match the open element", 10},
      {"<a b='1' c='2' b='3'/>", "duplicate attribute", 0},
      {"<a b1='' b2='' b3='' b4='' b5='' b6='' b7='' b8='' b9='' b1=''/>", "duplicate attribute",
       0},
      {"<a b='<'/>", "\"<\" in an attribute value", 6},
      {"<a b='1'c='2'/>", "white space missing before an attribute", 8},
      {"<a b='1'/ >", "malformed start tag", 8},
      {"<a b=1/>", "attribute value not quoted", 5},
      {"<a b/>", "attribute without a value", 4},
      {"<a b\xC3\xA9='1'/>", "name with a character outside ASCII", 4},
      {"<\xC3\xA9/>", "name with a character outside ASCII", 1},
      {"<a b='\x80'/>", "invalid UTF-8", 6},
      {"<a b='\x01'/>", "a character XML does not allow", 6},
  };
  // "<r><x/>" in front is 3 + 4 = 7 bytes, which is the 7 added to At: "<ab></a>" fails at 4
  // within itself and at 11 in the document. Changing that prefix means changing the number too.
  // The tag itself serves as the case's name.
  for (const auto& c : cases)
    expectEverySplit(
        {c.Tag, std::string("<r><x/>") + c.Tag + "<x/><x/></r>",
         "error: xml: " + std::string(c.What) + " at offset " + std::to_string(c.At + 7)});
}

// A root whose end comes while a tag kept from earlier pieces is completed from the last
// piece: what follows the root in that piece is still checked.
TEST(XMLScanner, TheLastPieceIsCheckedPastTheRootsEnd) {
  // The a tag is 6 + 300 + 3 = 309 bytes long, and 600 spaces follow, which puts <b/> at 309 + 600
  // = 909.
  const std::string doc = "<a b='" + std::string(300, 'x') + "'/>" + std::string(600, ' ') + "<b/>";
  // The cut at 100 falls inside the attribute's value, so the tag is finished, and the root
  // closed, during the last piece. There close() has to let the scan go on; if it stopped, the
  // outcome would be a trace instead of this error.
  EXPECT_EQ(scan(doc, {100}), "error: xml: junk after the root element at offset 909");
  // Here the unfinished tag is kept over two pieces before the last one completes it.
  EXPECT_EQ(scan(doc, {100, 200}), "error: xml: junk after the root element at offset 909");
}

TEST(XMLScanner, LongTokensAcrossManySmallPieces) {
  // 1 MiB, used in a value, a comment, an instruction and a CDATA section; a reference with as
  // many leading zeros makes the fifth long token. Each spans over ten thousand pieces, so looking
  // for a token's end from its start again at every piece would make the time grow with the square
  // of its length.
  const std::string big(1 << 20, 'y');
  const std::string doc = "<a b='" + big + "&amp;'><!--" + big + "--><?pi " + big + "?><t>&#" +
                          std::string(1 << 20, '0') + "65;<![CDATA[" + big + "]]></t></a>";
  std::vector<std::size_t> cuts;
  // Stays below the document's size, so the last piece is not empty.
  for (std::size_t at = 100; at < doc.size(); at += 100) cuts.push_back(at);
  // The reference still means 65, an "A", in spite of its zeros, and runs into the same text as
  // the CDATA section. The comment and the instruction leave nothing in the trace.
  EXPECT_EQ(scan(doc, cuts), "<a b=" + big + "&><t></t:A" + big + "></a>");
}

TEST(XMLScanner, ReadXMLStopsAtTheEndOfTheRoot) {
  // What follows the root is neither read nor looked at.
  const std::string doc = "<?xml version=\"1.0\"?>\n<root><t>x</t></root>\n<<junk & more";
  // One byte at a time, a few bytes, and enough to take the whole document at once.
  for (std::size_t piece : {1u, 7u, 1u << 16}) {
    recorder handler;
    // The bytes handed out so far. The root ends at offset 43, and the piece holding its last byte
    // may run at most piece - 1 bytes further: with pieces of 7 the source may be read up to 49,
    // but not to 56. With the largest piece the document's own size is the limit.
    std::size_t at = 0;
    status s = testing::readXML(
        handler,
        [&](std::span<char> out) -> result<std::size_t> {
          // Limited by the room given, by the piece and by what is left; at the document's end
          // this becomes 0.
          std::size_t n = std::min({out.size(), piece, doc.size() - at});
          std::copy_n(doc.data() + at, n, out.data());
          at += n;
          return n;
        },
        piece);
    ASSERT_TRUE(s) << s.error().Message;
    EXPECT_EQ(handler.Trace, "<root><t></t:x></root>") << piece;
    // The source was asked for no piece past the one that holds the root's end.
    EXPECT_LE(at, std::min(doc.size(), doc.find("</root>") + 7 + piece - 1)) << piece;
  }
}

TEST(XMLScanner, SourceErrorsArePassedOn) {
  recorder handler;
  // The source fails on its first call, before the scanner has any input.
  status s = testing::readXML(
      handler, [](std::span<char>) -> result<std::size_t> { return fail("zip: checksum error"); },
      64);
  // The message must come through word for word, with no "xml: " or offset added. A read that
  // succeeds gives "read" and so fails the comparison.
  EXPECT_EQ(s ? "read" : s.error().Message, "zip: checksum error");
}

// The prefix is ignored in the search, so "id" matches both id and r:id, and the later one wins.
// xmlns:id would match by its local name as well but is a namespace declaration, as is xmlns, and
// neither is found.
TEST(XMLScanner, AttributesAreFoundByLocalNameWithoutNamespaceDeclarations) {
  const xmlAttribute all[] = {
      {"xmlns:id", "u"}, {"id", "1"}, {"r:id", "2"}, {"xmlns", "w"}, {"ref", "A1"}};
  xmlAttributes attributes(all);
  EXPECT_EQ(attributes.find("id"), "2");  // the last one of that local name
  EXPECT_EQ(attributes.get("ref"), "A1");
  // find tells an absent attribute apart by giving nullopt, whereas get gives an empty string for
  // it. Code that must know whether the attribute was there needs find.
  EXPECT_EQ(attributes.find("xmlns"), std::nullopt);
  EXPECT_EQ(attributes.get("missing"), "");
  // Several at once, by the same rules.
  const auto [id, ref, xmlns, missing] = attributes.get<4>({"id", "ref", "xmlns", "missing"});
  // The values come in the order of the names asked for, not in that of the attributes in the tag.
  EXPECT_EQ(id, "2");
  EXPECT_EQ(ref, "A1");
  EXPECT_EQ(xmlns, "");
  EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace glimro::sheet
