#pragma once
// RSS/Atom scanning and the text cleaners shared by the feed providers and the broker.
//
// The scanner is deliberately a tolerant text search, not an XML parser: search feeds
// are often slightly malformed (stray entities, HTML inside descriptions, truncated
// bodies), and a scanner that stops at the first missing marker still yields every
// item before the damage.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"

namespace discovery::providers {

// One feed entry; every member already passed through clean_feed_text.
struct FeedItem {
  std::string title;
  std::string link;  // never empty
  std::string description;
  std::string date;  // as the feed writes it (RSS pubDate or dc:date, Atom updated or published)
};

// "<item ...>" ... "</item>" blocks; at most `max` items whose link is a URL.
std::vector<FeedItem> parse_rss_items(std::string_view document, std::size_t max);
// "<entry ...>" ... "</entry>" blocks, link from the first <link href="..."> with a value.
std::vector<FeedItem> parse_atom_entries(std::string_view document, std::size_t max);
// RSS items, or the Atom entries when the document holds no usable RSS item.
std::vector<FeedItem> parse_feed_items(std::string_view document, std::size_t max);

// The feed's own title: the first title before its first item or entry, cleaned.
std::string feed_title(std::string_view document);

// Feed items as clearnet search results of one engine and provider label: title, link
// (with its host as source domain) and description as content.
std::vector<SearchResult> feed_search_results(std::string_view document, std::size_t max, std::string_view engine,
                                              std::string_view provider);

// Raw text between the first "<tag>" (exact, so a tag with attributes never matches)
// and the next "</tag>".
std::optional<std::string> extract_xml_tag(std::string_view text, std::string_view tag);
// Trim, drop CDATA markers, decode the six entities, strip markup, turn the HTML no-break
// spaces left over ("&nbsp;") into spaces, collapse white space.
std::string clean_feed_text(std::string_view text);
// &amp; &lt; &gt; &quot; &#39; &apos;, replaced in that order (so "&amp;lt;" ends as "<").
std::string decode_xml_entities(std::string_view text);
// Drops everything from "<" to ">" and every stray ">"; no quoting, no nesting.
std::string strip_html_tags(std::string_view text);

}  // namespace discovery::providers
