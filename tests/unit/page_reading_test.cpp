// The reading: which block is the page's text (the selector block, chosen by its text),
// the page's title, and the piece of the text one fetch returns.
#include "fetch/page_reading.hpp"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "fetch/page_text.hpp"
#include "html/html.hpp"

namespace discovery {
namespace {

// Which element the block choice returns, named by its id ("" for none).
std::string chosen(const std::string& html) {
  const auto document = html::Document::parse(html);
  const auto block = main_block(document);
  if (!block) return "";
  return std::string(block->attr("id").value_or("?"));
}

TEST(PageReading, MainBlockIsTheFirstSelectorWithText) {
  // Selector order decides before length; a selector whose matches have no text passes on.
  EXPECT_EQ(chosen("<body id=b><main id=m>longer text here</main><article id=a>short</article></body>"), "a");
  EXPECT_EQ(chosen("<body id=b><article id=a><script>x</script> </article><main id=m>m</main></body>"), "m");
  EXPECT_EQ(chosen("<body id=b><div class=post id=p>post</div><div id=content>c</div></body>"), "content");
  EXPECT_EQ(chosen("<body id=b><div class=article id=x>x</div><p>more</p></body>"), "x");
  EXPECT_EQ(chosen("<body id=b><p>only the body</p></body>"), "b");
  // Of several matches the longest text, measured without the spaces between blocks.
  EXPECT_EQ(chosen("<article id=a1><p>a</p><p>b</p><p>c</p></article><article id=a2>abcd</article>"), "a2");
  EXPECT_EQ(chosen("<article id=a1>ab</article><article id=a2>cd</article>"), "a1");
  // Nothing to read: no block.
  EXPECT_EQ(chosen("<body><script>only()</script> </body>"), "");
}

TEST(PageReading, ContentSelectorChoice) {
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

TEST(PageReading, Title) {
  EXPECT_EQ(extract_page_text("<p>no title</p>").title, "N/A");
  // Trimmed but not collapsed; the first title element counts.
  EXPECT_EQ(extract_page_text("<title>\n  Two\n  lines  </title><title>second</title>").title,
            "Two\n  lines");
  EXPECT_EQ(extract_page_text("<title>Caf&eacute;</title>").title, "Café");
  EXPECT_EQ(extract_page_text("<title>  </title>").title, "");
}

TEST(PageReading, CutAtFifteenThousandBytesOnACharacterBoundary) {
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

// Reading on: pieces at 0, n, 2n, … of any length n tile the text, each cut on character
// boundaries, and only the last one goes without the marker.
TEST(PageReading, PiecesTileTheTextAtCharacterBoundaries) {
  // 40,000 bytes with characters of two, three and four bytes across every cut.
  std::string text;
  for (int i = 0; text.size() < 40'000 - 10; ++i) text += (i % 3 == 0) ? "é€𝄞 " : (i % 3 == 1) ? "ab" : "€x";
  text.resize(utf8_floor_boundary(text, 40'000));
  ASSERT_TRUE(is_valid_utf8(text));

  for (std::size_t length : {std::size_t{15'000}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{39'999}}) {
    std::string joined;
    std::size_t pieces = 0;
    for (std::size_t start = 0; start < text.size(); start += length, ++pieces) {
      std::string piece = page_piece(text, start, length);
      const bool last = start + length >= text.size();
      ASSERT_EQ(piece.ends_with(kTruncationMarker), !last) << length << " at " << start;
      if (!last) piece.resize(piece.size() - kTruncationMarker.size());
      ASSERT_TRUE(is_valid_utf8(piece)) << length << " at " << start;
      ASSERT_LE(piece.size(), length + 3) << length << " at " << start;
      joined += piece;
    }
    EXPECT_TRUE(joined == text) << "pieces of " << length << " bytes";
    if (length == 15'000) EXPECT_EQ(pieces, 3u);
  }

  // A start inside a character moves back to its first byte; so does the end.
  const std::string euro = "ab€cd";  // € is bytes 2..4
  EXPECT_EQ(page_piece(euro, 3, 2), "€... [truncated]");  // bytes 2 to 5
  EXPECT_EQ(page_piece(euro, 0, 3), "ab... [truncated]");
  EXPECT_EQ(page_piece(euro, 4, 100), "€cd");
  // Without options it is the plain fetch's cut.
  EXPECT_EQ(page_piece(std::string(15'000, 'a'), 0, kPageTextLimit), std::string(15'000, 'a'));
}

TEST(PageReading, PiecesAtOrPastTheEnd) {
  EXPECT_EQ(page_piece("hello", 5, 10), "(no more text: the page text has 5 bytes)");
  EXPECT_EQ(page_piece("hello", SIZE_MAX, kMaxPieceLength), "(no more text: the page text has 5 bytes)");
  EXPECT_EQ(page_piece("hello", 4, SIZE_MAX), "o");
  // A page without text says so from its start, and has nothing after it.
  EXPECT_EQ(page_piece("", 0, 10), kNoTextMarker);
  EXPECT_EQ(page_piece("", 1, 10), "(no more text: the page text has 0 bytes)");
}

// The length by which blocks are chosen: the element's readable text pieces run
// together, white space collapsed, as the choice has always measured it (no space is
// added between blocks for measuring, so the choice stays what it was).
std::size_t choice_length(const html::Element& element) {
  std::string joined;
  for (const auto& piece : element.readable_text_pieces()) joined += piece;
  return collapse_whitespace(joined).size();
}

// The longest match of the first selector that yields text, its text built by
// readable_text: what main_readable_text returns, found the slow way.
std::string longest_match_text(const html::Document& document) {
  for (const char* selector : {"article", "main", ".content", "#content", ".post", ".article", "body"}) {
    std::optional<html::Element> best;
    std::size_t best_length = 0;
    for (const auto& element : document.select(selector)) {
      const std::size_t length = choice_length(element);
      if (length > best_length) {
        best = element;
        best_length = length;
      }
    }
    if (best_length > 0) return readable_text(*best);
  }
  return {};
}

TEST(PageReading, NestedMatchesGiveTheLongestText) {
  // Matches inside matches, hidden text, white space at every edge: the lengths measured
  // in one walk must pick the text that building every candidate's text would pick.
  const char* pages[] = {
      "<div class=content> a <div class=content>bb <script>ccccccccccc</script></div> </div>",
      "<div class=content>x<div class=content>  yyyyy  </div></div><div class=content>zz zz z</div>",
      "<div class=content><template><div class=content>inert but measured</div></template>ab</div>",
      "<div class=content><style>s</style></div><div class=content>\u3000</div><div class=content>q</div>",
      "<article>one<article>two</article>three<article> four five </article></article>",
      "<article>ab<i>c</i>d <b> e</b></article><article>ab c d e</article>",
      "<div class=post>\n\t</div><div class=post>p<span>\u00a0</span>q</div><div class=post>pq r</div>",
      "<article><article></article></article><main> m </main>",
  };
  for (const char* page : pages) {
    const auto document = html::Document::parse(page);
    EXPECT_EQ(main_readable_text(document), longest_match_text(document)) << page;
  }

  std::uint32_t state = 7;
  const auto next = [&](std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  const char* parts[] = {"<div class=content>", "</div>", "<article>", "</article>", "word", " ", "\u2003",
                         "<script>hidden code</script>", "<b>", "</b>", "x", "\n"};
  for (int page = 0; page < 300; ++page) {
    std::string html;
    for (int i = 0, n = static_cast<int>(next(40)); i < n; ++i) html += parts[next(std::size(parts))];
    const auto document = html::Document::parse(html);
    EXPECT_EQ(main_readable_text(document), longest_match_text(document)) << html;
  }
}

// A page of blocks nested in blocks around a lot of text: every block's text is part of
// the page's text, so building each block's text costs blocks times page. The text is
// read a bounded number of times instead.
TEST(PageReading, NestedMatchesReadTheTextOnce) {
  constexpr int kLevels = 2000;
  std::string words;
  for (int i = 0; i < 5000; ++i) words += "lorem ipsum ";
  std::string html = "<html><body>";
  for (int i = 0; i < kLevels; ++i) html += "<div class=\"content\"><article><div class=\"result\">w";
  html += words;
  for (int i = 0; i < kLevels; ++i) html += "</div></article></div>";
  html += "</body></html>";

  const std::uint64_t before = html::text_bytes_read();
  const PageText page = extract_page_text(html);
  const std::uint64_t read = html::text_bytes_read() - before;
  // The outermost article holds every level's "w", each the start of a block's text, and
  // the words, which the innermost "w" runs into.
  std::string expected;
  for (int i = 1; i < kLevels; ++i) expected += "w ";
  expected += "w" + words;
  expected.pop_back();
  ASSERT_GT(expected.size(), kPageTextLimit);
  EXPECT_EQ(page.text, expected.substr(0, kPageTextLimit) + std::string(kTruncationMarker));
  EXPECT_LT(read, 3 * html.size());
}


}  // namespace
}  // namespace discovery
