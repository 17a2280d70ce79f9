// The plain-text rule: what a reader sees of a block, as one line of text, written only as
// far as the piece asked for needs.
#include "fetch/page_text.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "fetch/page_reading.hpp"
#include "html/html.hpp"

namespace discovery {
namespace {

// Neighbouring blocks are read as separate words; inline elements still join what they
// hold to its neighbours, and a block boundary inside white space adds nothing.
TEST(PageText, BlocksAreSeparatedBySpaces) {
  const struct {
    const char* name;
    const char* html;
    const char* text;
  } cases[] = {
      {"a catalogue row's cells", "<article><table><tr><td>4.09 GB</td><td>4,417</td><td>2,170</td></tr></table></article>",
       "4.09 GB 4,417 2,170"},
      {"list items", "<article><ul><li>first item</li><li>second item</li></ul></article>", "first item second item"},
      {"paragraphs, headings and a line break", "<article><h2>Head</h2><p>one<br>two</p><p>three</p></article>",
       "Head one two three"},
      {"inline elements join", "<article>ab<b>cd</b><i>ef</i><a href=x>gh</a></article>", "abcdefgh"},
      {"nested blocks give one space", "<article><div><div><p>a</p></div></div> <div><p> b </p></div></article>",
       "a b"},
      {"no space at the edges", "<article><div>only</div></article>", "only"},
      {"hidden text between blocks", "<article><p>a</p><script>x</script><p>b</p></article>", "a b"},
      {"definition lists and rules", "<article><dl><dt>term</dt><dd>meaning</dd></dl><hr>end</article>",
       "term meaning end"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_page_text(c.html).text, c.text) << c.name;
}

// The text is gathered only as far as the piece asked for needs; that piece, the marker
// after it and the note past the end are those of the whole text, at every start and
// length, with characters of several bytes and white space across every cut.
TEST(PageText, GatheringStopsWhereThePieceEnds) {
  std::string html = "<title>t</title><article>";
  for (int i = 0; i < 300; ++i) {
    html += "<p>Caf\u00e9  <b>n\u00e4\u00efve</b>\n\u20ac" + std::to_string(i) +
            "<script>no</script> <i>\U0001D11E</i>x</p>\u3000 y\u00a0";
  }
  html += "</article>";
  const std::string whole = read_page(html, PageFormat::text, {}).text;
  ASSERT_GT(whole.size(), 5000u);
  for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{100}, std::size_t{4000}}) {
    for (std::size_t start = 0; start < whole.size() + 10; start += 97) {
      const std::string part = read_page(html, PageFormat::text, {}, start + length).text;
      ASSERT_EQ(page_piece(part, start, length), page_piece(whole, start, length)) << start << " + " << length;
      if (start + length + 200 < whole.size()) EXPECT_LT(part.size(), whole.size()) << start << " + " << length;
    }
  }
}

TEST(PageText, NulAndInvalidBytesGiveValidText) {
  using namespace std::string_literals;
  const PageText page = extract_page_text(
      "<title>T\0\0\xE2\x82\xAC\0</title><article>caf\xE9\0\0 au \0lait \0\0\xC3\xA9\0t\xC3\xA9</article>"s);
  EXPECT_EQ(page.title, "T\xE2\x82\xAC");
  EXPECT_EQ(page.text, "caf\xEF\xBF\xBD au lait \xC3\xA9t\xC3\xA9");

  // A compressed body that nobody asked for is bytes of every kind, NULs among them.
  std::string body;
  std::uint32_t state = 99;
  for (int i = 0; i < 300'000; ++i) {
    state = state * 1103515245u + 12345u;
    body += (i % 5 == 0) ? '\0' : static_cast<char>(state >> 24);
  }
  const PageText noise = extract_page_text(body);
  EXPECT_TRUE(is_valid_utf8(noise.title));
  EXPECT_TRUE(is_valid_utf8(noise.text));
  EXPECT_GT(noise.text.size(), 1000u);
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
