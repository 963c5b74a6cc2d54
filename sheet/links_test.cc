/*
 * Checks three link functions with tables of cases: which addresses safeURL lets through, which of
 * a cell's three fields gives cellLink its address, and how imageURL rewrites a link to a hosted
 * file. A row holds a name, an input and the exact string wanted, and a failing row is reported by
 * its name while the loop goes on to the next. The cellLink cases look references up in a small
 * snapshot built beforehand. The imageURL cases take their host from filesHost(), so they follow
 * whatever host the build sets.
 */
#include "sheet/links.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sheet/service.h"
#include "sheet/snapshot_builder_test_util.h"

namespace glimro::sheet {
namespace {

// The answer is the trimmed address or the empty string, with nothing repaired or escaped on the
// way: capitals and percent escapes come back as written. Trimming also takes U+3000 and U+00A0
// around an address, while the same characters inside it make the whole address refused.
TEST(SafeURL, LetsThroughOnlyPlainHttpsAddresses) {
  struct {
    const char* name;
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"plain", "https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
      {"no path", "https://example.com", "https://example.com"},
      {"spaces around are trimmed", "  https://example.com/a \t\n", "https://example.com/a"},
      {"ideographic and no-break spaces around", "\u3000https://example.com/\u00A0",
       "https://example.com/"},
      {"capitals kept as written", "HTTPS://EXAMPLE.COM/X", "HTTPS://EXAMPLE.COM/X"},
      {"port", "https://example.com:8443/x", "https://example.com:8443/x"},
      {"IPv6 literal", "https://[::1]:8443/", "https://[::1]:8443/"},
      {"percent escapes kept", "https://example.com/%E6%97%A5", "https://example.com/%E6%97%A5"},
      {"http", "http://example.com/", ""},
      {"other scheme", "javascript:alert(1)", ""},
      {"no scheme", "//example.com/x", ""},
      {"relative", "example.com/x", ""},
      {"user name", "https://user@example.com/", ""},
      {"user and password", "https://user:pw@example.com/", ""},
      {"empty user information", "https://@example.com/", ""},
      {"empty host", "https:///path", ""},
      {"port without host", "https://:443/", ""},
      {"no authority", "https:example.com", ""},
      {"port not a number", "https://example.com:abc/", ""},
      {"junk after a port", "https://example.com:80x/", ""},
      {"second port", "https://example.com:80:80/", ""},
      {"bad percent escape", "https://example.com/%zz", ""},
      {"space inside", "https://example.com/a b", ""},
      {"ideographic space inside", "https://example.com/a\u3000b", ""},
      {"no-break space inside", "https://example.com/a\u00A0b", ""},
      {"tab inside", "https://example.com/a\tb", ""},
      {"NUL inside", std::string_view("https://example.com/\0", 21), ""},
      {"DEL inside", "https://example.com/\x7F", ""},
      {"C1 control inside", "https://example.com/\u0085x", ""},
      {"angle brackets", "<https://example.com/>", ""},
      {"double quote", "https://example.com/\"onmouseover=x", ""},
      {"backslash", "https://example.com\\@evil.example/", ""},
      {"non-ASCII is not RFC 3986", "https://example.com/日本", ""},
      {"empty path before a fragment", "https:#", ""},
      {"empty path before a query", "https:?", ""},
      {"stray byte above 0x7F", "https://example.com/\x80", ""},
      {"stray byte in an opaque path", "https:\x80", ""},
      {"empty", "", ""},
      {"white space only", " \u3000 ", ""},
  };
  for (const auto& c : cases) {
    std::string got = safeURL(c.text);
    EXPECT_EQ(got, c.want) << c.name << ": safeURL(\"" << c.text << "\") = \"" << got
                           << "\", want \"" << c.want << "\"";
  }
}

// The order is hyperlink, text, formula, and an address that safeURL refuses counts as missing, so
// the next field gets its turn. Of a formula, only the first argument of HYPERLINK or IMAGE
// matters, either a quoted address or a reference to one cell.
TEST(CellLink, PicksTheAddressByPrecedence) {
  testing::testSheet sheet;
  // What the formulas can refer to. D5 is reached through $d$5 and D$5 as well, so dollar signs
  // and letter case have to be evened out before the lookup, whose keys are plain upper-case
  // addresses. E7 has spaces around its address to show that referenced text is trimmed too, and
  // D6 is left out to stand for a cell without a link.
  sheet.References = {{"D5", "https://img.example/5.png"},
                      {"E7", "  https://e7.example/  "},
                      {"AB12", "https://ab.example/"}};
  const snapshot snap = testing::buildSnapshot(sheet);

  struct {
    const char* name;
    // The braces follow the order of the fields, Text, Formula, Link: the middle string is the
    // formula and the last one the hyperlink, although the hyperlink is tried first.
    cell c;
    std::string_view want;
  } cases[] = {
      {"hyperlink before text",
       {"https://text.example/", "", "https://link.example/"},
       "https://link.example/"},
      {"unsafe hyperlink falls back to text",
       {"https://text.example/", "", "http://link.example/"},
       "https://text.example/"},
      {"text trimmed", {" https://text.example/\u3000", "", ""}, "https://text.example/"},
      {"text before formula",
       {"https://text.example/", "HYPERLINK(\"https://f.example/\")", ""},
       "https://text.example/"},
      {"quoted address with a label",
       {"label", "HYPERLINK(\"https://a.example/x\",\"label\")", ""},
       "https://a.example/x"},
      {"IMAGE in lower case with = and spaces",
       {"", "=image( \"https://a.example/i.png\" )", ""},
       "https://a.example/i.png"},
      {"spaces and line breaks around the parts",
       {"", " \t= \r\nHyperLink \n(\f \"https://a.example/\")", ""},
       "https://a.example/"},
      {"doubled quotes become quotes and are refused",
       {"", "HYPERLINK(\"https://a.example/\"\"x\"\"\")", ""},
       ""},
      {"quoted http address gives nothing", {"", "HYPERLINK(\"http://a.example/\")", ""}, ""},
      {"unterminated doubled quote ends at its first quote",
       {"", "HYPERLINK(\"https://a.example/\"\"", ""},
       "https://a.example/"},
      {"ideographic space is not formula white space",
       {"", "HYPERLINK(\u3000\"https://a.example/\")", ""},
       ""},
      {"vertical tab is not formula white space",
       {"", "HYPERLINK(\v\"https://a.example/\")", ""},
       ""},
      {"other function", {"", "CONCAT(\"https://a.example/\")", ""}, ""},
      {"absolute reference", {"", "HYPERLINK($d$5, \"x\")", ""}, "https://img.example/5.png"},
      {"mixed reference", {"", "=hyperlink( D$5 )", ""}, "https://img.example/5.png"},
      {"reference before a semicolon", {"", "IMAGE(d5;1)", ""}, "https://img.example/5.png"},
      {"referenced text is trimmed", {"", "HYPERLINK(E7)", ""}, "https://e7.example/"},
      {"two-letter column", {"", "HYPERLINK($ab$12)", ""}, "https://ab.example/"},
      {"reference to a cell without a link", {"", "HYPERLINK(D6)", ""}, ""},
      {"reference joined with text", {"", "HYPERLINK(D5&\"x\")", ""}, ""},
      {"reference to another sheet", {"", "HYPERLINK(Sheet2!D5)", ""}, ""},
      {"four column letters", {"", "HYPERLINK(ABCD5)", ""}, ""},
      {"row zero", {"", "HYPERLINK(D0)", ""}, ""},
      {"unclosed reference", {"", "IMAGE(D5", ""}, ""},
      {"empty cell", {"", "", ""}, ""},
  };
  for (const auto& c : cases) {
    std::string got = cellLink(snap, c.c);
    EXPECT_EQ(got, c.want) << c.name << ": cellLink(text \"" << c.c.Text << "\", formula \""
                           << c.c.Formula << "\", link \"" << c.c.Link << "\") = \"" << got
                           << "\", want \"" << c.want << "\"";
  }
}

// No clock is read here. The inputs are long enough that work growing with the square of the
// length, some 40 billion steps for 200,000 characters, would show as a run that hardly ends. The
// first result is compared in full, so a limit that cut the address short would fail too.
TEST(CellLink, LongFormulasStayCheap) {
  // Holds no references, so the D5 below finds nothing and the wanted result is empty once the
  // spaces are passed.
  const snapshot snap = testing::buildSnapshot({});
  std::string body(200000, 'a');
  std::string quoted = "HYPERLINK(\"https://a.example/" + body + "\")";
  EXPECT_EQ(cellLink(snap, {"", quoted, ""}), "https://a.example/" + body);
  std::string spaces = std::string(200000, ' ') + "HYPERLINK(D5)";
  EXPECT_EQ(cellLink(snap, {"", spaces, ""}), "");
  // One opening quote, then 100,000 doubled ones and no end: a reader that went over the rest
  // again from each quote would take quadratic time. However many quotes it keeps, they make no
  // safe address.
  std::string pairs = "HYPERLINK(\"";
  for (int i = 0; i < 100000; ++i) pairs += "\"\"";
  EXPECT_EQ(cellLink(snap, {"", pairs, ""}), "");
}

// The thumbnail address has the id first, then the resource key if there is a fit one, then the
// size, whatever their order in the link. A link that yields no id comes back unchanged, not empty
// as from safeURL, so a non-empty answer says nothing about whether the address is safe.
TEST(ImageURL, TurnsHostedFileLinksIntoThumbnails) {
  const std::string host(filesHost());
  // For the case that hosts match without regard to letter case. Only a to z are shifted, so 'd'
  // becomes 'D' while dots, digits and hyphens stay.
  std::string upper = host;
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  const std::string thumb = "https://" + host + "/thumbnail?";

  struct {
    const char* name;
    // Owned strings, since the links are put together from host at run time; a view of such a
    // temporary sum would dangle once the table is built.
    std::string link;
    // Always with the host as filesHost() spells it. In a path the id ends at the first unfit
    // character, so abc.def gives abc, but in a query a.b is refused whole and the link stays as
    // it is.
    std::string want;
  } cases[] = {
      {"file path with view and sharing query",
       "https://" + host + "/file/d/AbC_1-2/view?usp=sharing", thumb + "id=AbC_1-2&sz=w1200"},
      {"open with id and resource key", "https://" + host + "/open?id=X1&resourcekey=0-abc",
       thumb + "id=X1&resourcekey=0-abc&sz=w1200"},
      {"resource key given first", "https://" + host + "/open?resourcekey=0-abc&id=X1",
       thumb + "id=X1&resourcekey=0-abc&sz=w1200"},
      {"first id wins", "https://" + host + "/open?id=A1&id=B2", thumb + "id=A1&sz=w1200"},
      {"path wins over query", "https://" + host + "/file/d/P1/view?id=Q2",
       thumb + "id=P1&sz=w1200"},
      {"port, fragment and other parameters dropped",
       "https://" + host + ":8443/file/d/X/view?a=1#frag", thumb + "id=X&sz=w1200"},
      {"host in capitals", "https://" + upper + "/file/d/X/view", thumb + "id=X&sz=w1200"},
      {"id stops at the first character outside the set",
       "https://" + host + "/file/d/abc.def/view", thumb + "id=abc&sz=w1200"},
      {"path is percent-decoded", "https://" + host + "/file/d/%41bc/view",
       thumb + "id=Abc&sz=w1200"},
      {"unfit resource key left out", "https://" + host + "/open?id=X1&resourcekey=0.a",
       thumb + "id=X1&sz=w1200"},
      {"other host", "https://example.com/file/d/X/view", "https://example.com/file/d/X/view"},
      {"host as a suffix only", "https://evil" + host + "/file/d/X/view",
       "https://evil" + host + "/file/d/X/view"},
      {"nothing after /file/d/", "https://" + host + "/file/d/", "https://" + host + "/file/d/"},
      {"no id at all", "https://" + host + "/open", "https://" + host + "/open"},
      {"unfit id", "https://" + host + "/open?id=a.b", "https://" + host + "/open?id=a.b"},
      {"unparsable", "https://" + host + "/%zz", "https://" + host + "/%zz"},
      {"stray byte in the path", "ps:\x80", "ps:\x80"},
      {"empty query before a fragment, path form", "https://" + host + "/file/d/X/view?#frag",
       thumb + "id=X&sz=w1200"},
      {"empty query before a fragment, no id", "https://" + host + "/open?#id=X",
       "https://" + host + "/open?#id=X"},
      {"junk after the port", "https://" + host + ":1x/file/d/X",
       "https://" + host + ":1x/file/d/X"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    std::string got = imageURL(c.link);
    EXPECT_EQ(got, c.want) << c.name << ": imageURL(\"" << c.link << "\") = \"" << got
                           << "\", want \"" << c.want << "\"";
  }
}

}  // namespace
}  // namespace glimro::sheet
