// Magnet links from pages and free text: order, de-duplication, normalisation, limits.
#include "magnet/magnet_extract.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace discovery {
namespace {

using Links = std::vector<std::string>;

// The plain text scan matches the prefix in lower case only, ends a link at white space (Unicode
// kinds included), quotes or angle brackets, and decodes &amp;. Unlike the page scan below, it
// keeps repeats.
TEST(MagnetText, TokensEndAtSpaceQuoteOrBracket) {
  struct Case {
    const char* name;
    std::string text;
    Links links;
  };
  const Case cases[] = {
      {"repeats are kept", "magnet:?xt=1 and magnet:?xt=1", {"magnet:?xt=1", "magnet:?xt=1"}},
      {"attribute value, &amp; decoded",
       "<div data-m=\"magnet:?xt=urn:btih:ABC&amp;tr=x\">", {"magnet:?xt=urn:btih:ABC&tr=x"}},
      {"apostrophe and angle brackets end a link",
       "'magnet:?a'<b>magnet:?b</b>x>magnet:?c<", {"magnet:?a", "magnet:?b", "magnet:?c"}},
      {"unicode white space ends a link", "magnet:?a\u3000magnet:?b\u00a0tail",
       {"magnet:?a", "magnet:?b"}},
      {"bare prefix counts", "see magnet:?", {"magnet:?"}},
      {"non-ASCII stays inside a link", "magnet:?dn=café end", {"magnet:?dn=café"}},
      {"no links", "magnet: not one, MAGNET:?upper", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_magnet_links_from_text(c.text), c.links) << c.name;
}

// A page is read in two passes, anchor hrefs first and then the whole source, including scripts,
// comments and other attributes. A link from the second pass is added only if it is not there yet.
TEST(MagnetPage, AnchorsFirstThenTextDistinctAndLimited) {
  struct Case {
    const char* name;
    std::string html;
    // Bounds the distinct links of both passes together: with 3 and four anchors, the text pass
    // adds nothing, so t0 is missing although it comes first in the page.
    std::size_t max;
    Links links;
  };
  // Entities are decoded before links are compared, which is why an href and the same text with
  // &amp; become one link. In the leading-space case the order t, sp shows that the href was found
  // by the text pass, as an anchor match would have put it first.
  const Case cases[] = {
      {"one link in two anchors and a script is returned once",
       "<a href='magnet:?xt=1'>a</a><a href=\"magnet:?xt=1\">b</a>"
       "<script>var m = \"magnet:?xt=1\";</script>",
       5, {"magnet:?xt=1"}},
      {"four anchors, maximum 3: the first three, text skipped",
       "<p>magnet:?t0</p><a href='magnet:?a1'></a><a href='magnet:?a2'></a>"
       "<a href='magnet:?a3'></a><a href='magnet:?a4'></a>",
       3, {"magnet:?a1", "magnet:?a2", "magnet:?a3"}},
      {"anchor first, then text links in order of appearance, even when earlier in the page",
       "<p>magnet:?t1</p><!-- magnet:?t2 --><a href='magnet:?a1'>x</a>", 5,
       {"magnet:?a1", "magnet:?t1", "magnet:?t2"}},
      {"anchor href of the bare prefix", "<a href='magnet:?'>x</a>", 5, {"magnet:?"}},
      {"anchor href entity decoded once, text occurrence folds into it",
       "<a href='magnet:?xt=urn:btih:ABC&amp;dn=x'>x</a> magnet:?xt=urn:btih:ABC&amp;dn=x", 5,
       {"magnet:?xt=urn:btih:ABC&dn=x"}},
      {"other attributes are found by the text scan",
       "<button data-link=\"magnet:?xt=urn:btih:ABC&amp;tr=x\">go</button>", 5,
       {"magnet:?xt=urn:btih:ABC&tr=x"}},
      {"an href with a leading space is no magnet anchor; the text scan finds it in place",
       "<p>magnet:?t</p><a href=' magnet:?sp'>y</a>", 5, {"magnet:?t", "magnet:?sp"}},
      {"text scan stops at the maximum", "magnet:?1 magnet:?2 magnet:?3", 2,
       {"magnet:?1", "magnet:?2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(magnet_links_in_page(c.html, c.max), c.links) << c.name;
}

// An input that is itself a magnet link is the whole result, trimmed of leading spaces and with
// &amp; decoded, whatever the maximum.
TEST(MagnetExtract, MagnetInputIsReturnedWithoutRequest) {
  // Were a request attempted, the guard would refuse the magnet scheme.
  for (std::size_t max : {1u, 20u}) {
    auto links = extract_magnet_links("   magnet:?xt=urn:btih:ABC&amp;dn=x", max);
    ASSERT_TRUE(links) << links.error().message;
    EXPECT_EQ(*links, Links{"magnet:?xt=urn:btih:ABC&dn=x"});
  }
}

// Both addresses are refused before any connection, one for its private IP and one for its scheme,
// so the test needs no network. Comparing whole messages shows that the guard's text arrives
// without a prefix.
TEST(MagnetExtract, GuardErrorsPassThrough) {
  auto blocked = extract_magnet_links("http://10.0.0.5/torrents", 5);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Blocked IP '10.0.0.5'");
  auto scheme = extract_magnet_links("ftp://example.com/", 5);
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().message, "Unsupported URL scheme 'ftp'");
}

}  // namespace
}  // namespace discovery
