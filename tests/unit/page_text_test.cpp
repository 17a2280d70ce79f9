// Page-to-text extraction: which block is the page's text, how it is cleaned and cut.
#include "fetch/page_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace discovery {
namespace {

TEST(PageText, ContentSelectorChoice) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"article wins over a longer body",
       "<body><nav>A very long navigation bar with many many words in it</nav>"
       "<article>Short story</article></body>",
       "Short story"},
      {"longer of two articles",
       "<article>one</article><article>the second one</article>", "the second one"},
      {"first of two equally long articles", "<article>first</article><article>secnd</article>",
       "first"},
      {"empty article falls through to main",
       "<article> \n </article><main>Main text</main><div class=content>longer content text</div>",
       "Main text"},
      {"main before .content", "<div class=content>content text is longer</div><main>m</main>", "m"},
      {".content before #content",
       "<div id=content>id content is longer</div><div class='x content'>class</div>", "class"},
      {"#content before .post", "<div class=post>post text longer</div><div id=content>id</div>",
       "id"},
      {".post before .article", "<div class=article>article class longer</div><p class=post>p</p>",
       "p"},
      {".article before body", "<p>outside</p><section class=article>inside</section>", "inside"},
      {"plain text becomes the body", "just\tsome   plain\n\ntext", "just some plain text"},
      {"nested text joins without separators", "<article>a<b>b</b> <i>c</i>\n d</article>",
       "ab c d"},
      {"unicode white space collapses", "<article>a\u00a0\u2003b\u3000 c</article>", "a b c"},
      {"entities are decoded", "<article>Tom &amp; Jerry&nbsp;&lt;3</article>", "Tom & Jerry <3"},
      {"script, style and template text is left out",
       "<article>Hello <script>var secret = 1;</script>world<style>p { color: red }</style>"
       "<template>hidden</template><noscript></noscript>!</article>",
       "Hello world!"},
      {"a script-only article falls through",
       "<article><script>var x = 'code only';</script></article><main>Readable</main>", "Readable"},
      {"nothing readable", "<html><head><title>T</title></head><body> <script>x()</script></body>",
       std::string(kNoTextMarker)},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_page_text(c.html).text, c.text) << c.name;
}

TEST(PageText, Title) {
  EXPECT_EQ(extract_page_text("<p>no title</p>").title, "N/A");
  // Trimmed but not collapsed; the first title element counts.
  EXPECT_EQ(extract_page_text("<title>\n  Two\n  lines  </title><title>second</title>").title,
            "Two\n  lines");
  EXPECT_EQ(extract_page_text("<title>Caf&eacute;</title>").title, "Café");
  EXPECT_EQ(extract_page_text("<title>  </title>").title, "");
}

TEST(PageText, CutAtFifteenThousandBytesOnACharacterBoundary) {
  const std::string exact(15000, 'a');
  EXPECT_EQ(extract_page_text("<article>" + exact + "</article>").text, exact);

  const std::string over(15001, 'a');
  EXPECT_EQ(extract_page_text("<article>" + over + "</article>").text,
            std::string(15000, 'a') + "... [truncated]");

  // A two-byte character straddles the 15,000th byte: the cut falls before it.
  const std::string straddle = std::string(14999, 'a') + "é";  // 15,001 bytes
  EXPECT_EQ(extract_page_text("<article>" + straddle + "</article>").text,
            std::string(14999, 'a') + "... [truncated]");

  // A three-byte character ending exactly at byte 15,000 stays.
  const std::string ends_on_limit = std::string(14997, 'a') + "€" + "b";  // 15,001 bytes
  EXPECT_EQ(extract_page_text("<article>" + ends_on_limit + "</article>").text,
            std::string(14997, 'a') + "€... [truncated]");
}

TEST(PageText, ReadableTextOfOneElement) {
  const auto doc = html::Document::parse(
      "<div id=x> Price:<span>\n 5 </span><script>track()</script>EUR </div>");
  const auto div = doc.select_first("#x");
  ASSERT_TRUE(div);
  EXPECT_EQ(readable_text(*div), "Price: 5 EUR");
  EXPECT_EQ(main_readable_text(html::Document::parse("<body><script>x</script></body>")), "");
}

}  // namespace
}  // namespace discovery
