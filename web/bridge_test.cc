/*
 * Checks the page answer byte by byte against the page text and the application's bridge script,
 * then checks each of those two texts alone. Each bridge test builds an application through
 * appWith and calls it directly, with no server or socket. The checks then count substrings or
 * split the result into lines.
 */
#include "web/bridge.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "page/page_text.h"
#include "web/json/json_write.h"

namespace glimro::web {
namespace {

constexpr std::string_view kPrefix =
    "/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef/";

// Counts matches that do not overlap: "aa" occurs once in "aaa". The needle must not be empty, or
// the search would never move on.
std::size_t countOf(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// The views point into text, which must outlive them. A final line feed adds no empty line:
// "a\nb\n" gives "a" and "b".
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

application appWith(std::string_view prefix) {
  application app;
  app.Origin = "http://127.0.0.1:8080";
  app.Prefix = std::string(prefix);
  return app;
}

TEST(PageReply, InsertsOneBridgeRightAfterTheFirstHead) {
  const application app = appWith(kPrefix);
  const std::string bridge = app.bridge();
  const reply r = pageReply(app);
  const std::string_view page = page::pageText();
  const std::string& body = r.Response.Body;

  EXPECT_EQ(r.Response.Status, 200);
  EXPECT_EQ(r.Response.get("Content-Type"), "text/html; charset=utf-8");
  // With neither Work nor Stream set, connection::carryOut writes the response at once.
  EXPECT_FALSE(r.Work);
  EXPECT_FALSE(r.Stream);

  const auto head = page.find("<head>");
  // Must stop the test here: npos plus the tag's 6 characters would wrap to a cut at 5.
  ASSERT_NE(head, std::string_view::npos);
  const auto cut = head + std::string_view("<head>").size();
  // Fatal too, as it keeps the slices below within the body; together those three cover every byte
  // of it.
  ASSERT_EQ(body.size(), page.size() + bridge.size());
  EXPECT_EQ(std::string_view(body).substr(0, cut), page.substr(0, cut));
  EXPECT_EQ(std::string_view(body).substr(cut, bridge.size()), bridge);
  EXPECT_EQ(std::string_view(body).substr(cut + bridge.size()), page.substr(cut));

  EXPECT_EQ(countOf(body, bridge), 1u);
  EXPECT_EQ(countOf(body, "<script>"), 2u) << "the bridge and the page's own script";
  EXPECT_LT(cut + bridge.size(), body.find("<meta")) << "the bridge leads the head";
}

TEST(Bridge, IsOneScriptElementWithLineFeedLines) {
  const std::string bridge = appWith(kPrefix).bridge();
  EXPECT_EQ(bridge.find('\r'), std::string::npos);
  ASSERT_TRUE(bridge.ends_with("\n"));
  const auto lines = linesOf(bridge);
  // Guards front() and back(), and asks for at least one line between the tags.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "<script>");
  EXPECT_EQ(lines.back(), "</script>");
  EXPECT_EQ(countOf(bridge, "<script"), 1u);
  EXPECT_EQ(countOf(bridge, "</script"), 1u);
}

TEST(Bridge, NamesThePrefixThreeTimesAsAJsonLiteral) {
  struct testCase {
    const char* name;
    std::string_view prefix;
  };
  const testCase cases[] = {
      {"instance prefix", kPrefix},
      // Never made by the program, but the literal must hold whatever the prefix is.
      {"markup and quotes", "/</script><script>alert(\"x\")</script>&'/"},
  };
  for (const auto& c : cases) {
    const std::string bridge = appWith(c.prefix).bridge();
    // Unescaped, the second prefix would bring its own closing tag to each of three places, making
    // the count below 4 instead of 1.
    const std::string literal = quoted(c.prefix);
    EXPECT_EQ(countOf(bridge, literal), 3u) << c.name << ": " << bridge;
    EXPECT_EQ(countOf(bridge, "</script"), 1u) << c.name << ": the prefix closed the script";
    EXPECT_TRUE(bridge.ends_with("</script>\n")) << c.name;
    EXPECT_EQ(bridge.find("@PREFIX@"), std::string::npos) << c.name << ": a stand-in was left";
  }
  // Pins quoted() itself to a known text, since the loop takes its expected literal from it.
  EXPECT_EQ(quoted(kPrefix), "\"" + std::string(kPrefix) + "\"");
  EXPECT_NE(appWith(kPrefix).bridge(),
            appWith("/ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff/").bridge());
}

TEST(PageText, HasOneHeadAndLoadsNothingFromElsewhere) {
  // A std::string because std::regex_search and std::sregex_iterator do not take a string_view.
  const std::string page(page::pageText());
  EXPECT_EQ(countOf(page, "<head>"), 1u);
  EXPECT_EQ(countOf(page, "<style>"), 1u);
  EXPECT_EQ(countOf(page, "<script>"), 1u);
  EXPECT_EQ(page.find("@SHEET_LINK@"), std::string::npos);

  // The only address written into the page is the source link to the sheet's editor; the
  // script makes every other link from the answers, after checking that it is HTTPS.
  const std::regex sourceLink(
      R"re(<a id="source-link" class="source-link" href="https://[A-Za-z0-9.-]+/spreadsheets/d/[A-Za-z0-9_-]{44}/edit#gid=0" target="_blank" rel="noopener noreferrer">)re");
  EXPECT_TRUE(std::regex_search(page, sourceLink));
  // Together with the match above, this makes the source link the page's only HTTPS address.
  EXPECT_EQ(countOf(page, "https://"), 1u);
  EXPECT_EQ(countOf(page, "http://"), 0u);
  const std::regex protocolRelative(R"re(["'`(=]\s*//)re");
  EXPECT_FALSE(std::regex_search(page, protocolRelative)) << "no protocol-relative address";

  // Attributes in the markup; the script's own property writes (link.href = …) do not count.
  const std::regex attribute(R"re(\s(src|href|action|srcset|poster)\s*=)re", std::regex::icase);
  // The pattern wants white space before the name, so neither "link.href =" nor "data-src="
  // matches.
  const auto attributes = std::distance(std::sregex_iterator(page.begin(), page.end(), attribute),
                                        std::sregex_iterator());
  EXPECT_EQ(attributes, 1) << "only the source link carries an address";
  for (std::string_view banned :
       {"<link", "<iframe", "<object", "<embed", "@import", "url(", "<script src"}) {
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  }
}

TEST(PageText, LinesEndInCrLf) {
  const std::string_view page = page::pageText();
  // Each CRLF holds one line feed, so equal counts leave no bare one: "a\r\nb\n" would give 2
  // against 1.
  EXPECT_EQ(countOf(page, "\n"), countOf(page, "\r\n"));
  EXPECT_EQ(countOf(page, "\r"), countOf(page, "\r\n"));
}

}  // namespace
}  // namespace glimro::web
