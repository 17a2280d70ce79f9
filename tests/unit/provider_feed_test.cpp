// The tolerant RSS/Atom scanner and the text cleaners shared by Bing, Google News,
// Wikipedia and the broker's title reader.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "providers/feed.hpp"
#include "../support/fixture.hpp"

namespace discovery::providers {
namespace {

std::string fixture(const std::string& name) { return testing::read_fixture(name); }

struct Case {
  std::string input;
  std::string expected;
};

TEST(FeedText, DecodeXmlEntitiesReplacesSixEntitiesAmpFirst) {
  const Case cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;p&gt;", "<p>"},
      {"&quot;q&quot; &#39;s&#39; &apos;t&apos;", "\"q\" 's' 't'"},
      {"&amp;lt;", "<"},              // doubly escaped: &amp; first, then &lt;
      {"&amp;amp;", "&amp;"},         // one pass per entity, not a fixed point
      {"&nbsp;&#x27;&copy;", "&nbsp;&#x27;&copy;"},  // nothing else is decoded
      {"&amp", "&amp"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(decode_xml_entities(input), expected) << input;
}

TEST(FeedText, StripHtmlTagsDropsEverythingBetweenAngleBrackets) {
  const Case cases[] = {
      {"<b>bold</b> text", "bold text"},
      {"a > b", "a  b"},                        // a stray ">" is dropped as well
      {"x <a href=\"y>z\">link</a>", "x z\"link"},  // no quoting inside tags
      {"open <never closed", "open "},
      {"<<nested>>text", "text"},                // no nesting: the first ">" ends the tag
      {"caf\xC3\xA9 <i>\xE6\x97\xA5</i>", "caf\xC3\xA9 \xE6\x97\xA5"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(strip_html_tags(input), expected) << input;
}

TEST(FeedText, CleanFeedTextRunsItsStepsInOrder) {
  const Case cases[] = {
      {"<![CDATA[Foo &amp; <b>Bar</b>]]>", "Foo & Bar"},
      {"&lt;p&gt;Hi&lt;/p&gt;", "Hi"},  // decoded first, so the escaped tags are stripped
      {"  many \n\t spaces\xC2\xA0here  ", "many spaces here"},  // Unicode white space (NBSP)
      {"a ]]> b <![CDATA[ c", "a b c"},
      // An escaped HTML description keeps its no-break spaces as "&amp;nbsp;": once the XML
      // is decoded they are spaces like the others (Google News between headline and source).
      {"&lt;a href=\"u\"&gt;Headline&lt;/a&gt;&amp;nbsp;&amp;nbsp;&lt;font&gt;Source&lt;/font&gt;",
       "Headline Source"},
      {"&nbsp;&#x27;&copy;", "&#x27;&copy;"},  // other HTML entities stay as they are
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(clean_feed_text(input), expected) << input;
}

TEST(FeedText, ExtractXmlTagMatchesTheExactTagOnly) {
  EXPECT_EQ(extract_xml_tag("<item><title> A </title><title>B</title></item>", "title"), " A ");
  EXPECT_EQ(extract_xml_tag("<title type=\"html\">A</title>", "title"), std::nullopt);
  EXPECT_EQ(extract_xml_tag("<title>unterminated", "title"), std::nullopt);
  EXPECT_EQ(extract_xml_tag("</title><title>x</title>", "title"), "x");
  EXPECT_EQ(extract_xml_tag("<content:encoded>e</content:encoded>", "content:encoded"), "e");
  EXPECT_EQ(extract_xml_tag("<Title>case</Title>", "title"), std::nullopt);
}

TEST(FeedScanner, RssItemsAreCleanedAndLinklessItemsSkipped) {
  const auto items = parse_rss_items(fixture("bing/rss.xml"), 10);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].title, "Foo & Bar");
  EXPECT_EQ(items[0].link, "https://foo.example.com/bar?a=1&b=2");
  EXPECT_EQ(items[0].description, "Hi");
  // Items without a link and with a blank one are skipped; the scan goes on after them.
  EXPECT_EQ(items[1].title, "Understanding Ownership - The Rust Book");
  EXPECT_EQ(items[1].link, "https://doc.rust-lang.org/book/ch04-00-understanding-ownership.html");
  // "&amp;lt;fast&amp;gt;" decodes to a tag, which is then stripped.
  EXPECT_EQ(items[1].description,
            "Ownership is a set of rules that govern how a Rust program manages memory 'safely' \"always\".");
  EXPECT_EQ(items[2].description, "The borrow checker, in depth.");  // content:encoded stands in
  EXPECT_EQ(items[3].title, "");  // <title attr="x"> is not the exact tag
  EXPECT_EQ(items[3].link, "https://attr.example.org/");
  EXPECT_EQ(items[3].description, "");

  EXPECT_EQ(parse_rss_items(fixture("bing/rss.xml"), 2).size(), 2u);
  EXPECT_TRUE(parse_rss_items(fixture("bing/atom.xml"), 10).empty());
}

TEST(FeedScanner, MaximumCountsOnlyLinkedItems) {
  // Neither an item without a link nor one whose link is not a URL (a control character in
  // its host, a relative path) counts.
  std::string feed =
      "<rss><channel><item><title>none</title></item>"
      "<item><title>control</title><link>https://typed.example.\x08{</link></item>"
      "<item><title>relative</title><link>/news/1</link></item>";
  for (int i = 0; i < 60; ++i) {
    feed += "<item><title>t" + std::to_string(i) + "</title><link>https://e.example/" + std::to_string(i) +
            "</link></item>";
  }
  const auto items = parse_rss_items(feed, 10);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items.front().title, "t0");
  EXPECT_EQ(items.back().title, "t9");
}

TEST(FeedScanner, TruncatedDocumentsYieldTheItemsBeforeTheDamage) {
  const std::string feed =
      "<item attr=\"1\"><link>https://a.example/</link></item>"
      "<item><link>https://b.example/</link>";  // cut off before </item>
  const auto items = parse_rss_items(feed, 10);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].link, "https://a.example/");
  EXPECT_TRUE(parse_rss_items("<item", 10).empty());
  EXPECT_TRUE(parse_atom_entries("<entry><link href=\"https://x.example/\"/>", 10).empty());
}

TEST(FeedScanner, AtomEntriesTakeTheFirstDoubleQuotedHref) {
  const auto entries = parse_atom_entries(fixture("bing/atom.xml"), 10);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].title, "Splitting Borrows");
  EXPECT_EQ(entries[0].link, "https://doc.rust-lang.org/nomicon/borrow-splitting.html");  // rel before href
  EXPECT_EQ(entries[0].description, "Mutable references &amp; composite structures.");
  // Typed title not found; empty and single-quoted links passed over; content stands in.
  EXPECT_EQ(entries[1].title, "");
  EXPECT_EQ(entries[1].link, "https://typed.example.org/post");
  EXPECT_EQ(entries[1].description, "Body text");
  // The entry whose only link is single-quoted is skipped.
  EXPECT_EQ(entries[2].link, "https://bare.example.org/");
  EXPECT_EQ(entries[2].description, "");

  EXPECT_EQ(parse_atom_entries(fixture("bing/atom.xml"), 1).size(), 1u);
}

TEST(FeedScanner, FeedItemsFallBackToAtomOnlyWithoutRssItems) {
  EXPECT_EQ(parse_feed_items(fixture("bing/atom.xml"), 10).size(), 3u);
  EXPECT_EQ(parse_feed_items(fixture("bing/rss.xml"), 10).size(), 4u);
  EXPECT_TRUE(parse_feed_items(fixture("bing/error.html"), 10).empty());
}

}  // namespace
}  // namespace discovery::providers
