/*
 * Turns RSS or Atom text into cleaned items and search results by plain forward searches for
 * markers. The item parsers walk a cursor from block to block, pull raw fields out of each one,
 * and pass them to a common gate that cleans them and drops entries without a usable link. Blocks
 * are views into the caller's document, while the returned items own their strings. Damaged or
 * empty input raises no error here; it gives fewer items, or none.
 */
#include "providers/feed.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "common/text.hpp"
#include "common/url.hpp"
#include "providers/providers.hpp"

namespace discovery::providers {

namespace {

constexpr std::string_view kHtmlNoBreakSpace = "&nbsp;";

// Finds the next "<open" ... ">" ... "</close>" block at or after `cursor`. Returns the
// block body and moves the cursor past the closing marker; nothing when a marker is missing.
std::optional<std::string_view> next_block(std::string_view document, std::size_t& cursor,
                                           std::string_view open, std::string_view close) {
  // The cursor moves on success only, so each call starts after the previous block and a caller's
  // loop comes to an end. The opening marker is passed without its '>' so that tags with
  // attributes match too: for "<item id="1">A</item>" the body is "A".
  const std::size_t start = document.find(open, cursor);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t tag_end = document.find('>', start + open.size());
  if (tag_end == std::string_view::npos) return std::nullopt;
  const std::size_t body_start = tag_end + 1;
  const std::size_t end = document.find(close, body_start);
  if (end == std::string_view::npos) return std::nullopt;
  cursor = end + close.size();
  return document.substr(body_start, end - body_start);
}

// Both item parsers add entries through here, which keeps a FeedItem's link non-empty. The link is
// cleaned before it is tested, so an escaped "?a=1&amp;b=2" is checked and stored as "?a=1&b=2".
void append_if_linked(std::vector<FeedItem>& items, std::string_view title, std::string_view link,
                      std::string_view description, std::string_view date) {
  // A link that is not a URL (a control character in its host, say) leads nowhere.
  std::string address = clean_feed_text(link);
  if (address.empty() || !parse_url_or_none(address)) return;
  items.push_back(
      FeedItem{clean_feed_text(title), std::move(address), clean_feed_text(description), clean_feed_text(date)});
}

// The first of the tags that the block holds.
std::string first_tag(std::string_view block, std::initializer_list<std::string_view> tags) {
  for (const std::string_view tag : tags) {
    if (auto value = extract_xml_tag(block, tag)) return std::move(*value);
  }
  return {};
}

// The href="..." value of the first <link> tag in the block that has a non-blank one.
std::string atom_link(std::string_view block) {
  constexpr std::string_view kLinkOpen = "<link";
  constexpr std::string_view kHref = "href=\"";
  std::size_t cursor = 0;
  while (true) {
    const std::size_t start = block.find(kLinkOpen, cursor);
    if (start == std::string_view::npos) return {};
    const std::size_t end = block.find('>', start);
    if (end == std::string_view::npos) return {};
    const std::string_view tag = block.substr(start, end - start);
    if (const std::size_t href = tag.find(kHref); href != std::string_view::npos) {
      const std::size_t value_start = href + kHref.size();
      const std::size_t quote = tag.find('"', value_start);
      // The view stops before the tag's '>', so a missing closing quote is not made up for by one
      // in later markup; such a tag is passed over like one with a blank href.
      if (quote != std::string_view::npos) {
        const std::string_view value = tag.substr(value_start, quote - value_start);
        if (!trim(value).empty()) return std::string(value);
      }
    }
    cursor = end + 1;
  }
}

}  // namespace

std::optional<std::string> extract_xml_tag(std::string_view text, std::string_view tag) {
  std::string open = "<";
  open += tag;
  open += '>';
  std::string close = "</";
  close += tag;
  close += '>';
  // For tag "link" and text "<link>x</link>" the content starts at 6, the closing marker is found
  // at 7 and "x" is returned. An empty element gives an empty string, not nullopt, so callers do
  // not go on to their fallback tag.
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t content = start + open.size();
  const std::size_t end = text.find(close, content);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(content, end - content));
}

std::vector<FeedItem> parse_rss_items(std::string_view document, std::size_t max) {
  std::vector<FeedItem> items;
  std::size_t cursor = 0;
  // The limit counts items kept, not blocks seen, so blocks dropped for their link do not use it
  // up.
  while (items.size() < max) {
    const auto block = next_block(document, cursor, "<item", "</item>");
    if (!block) break;
    const std::string title = extract_xml_tag(*block, "title").value_or("");
    const std::string link = extract_xml_tag(*block, "link").value_or("");
    std::optional<std::string> description = extract_xml_tag(*block, "description");
    if (!description) description = extract_xml_tag(*block, "content:encoded");
    append_if_linked(items, title, link, description.value_or(""), first_tag(*block, {"pubDate", "dc:date"}));
  }
  return items;
}

std::vector<FeedItem> parse_atom_entries(std::string_view document, std::size_t max) {
  std::vector<FeedItem> items;
  std::size_t cursor = 0;
  while (items.size() < max) {
    const auto block = next_block(document, cursor, "<entry", "</entry>");
    if (!block) break;
    const std::string title = extract_xml_tag(*block, "title").value_or("");
    std::optional<std::string> description = extract_xml_tag(*block, "summary");
    if (!description) description = extract_xml_tag(*block, "content");
    append_if_linked(items, title, atom_link(*block), description.value_or(""),
                     first_tag(*block, {"updated", "published"}));
  }
  return items;
}

std::vector<FeedItem> parse_feed_items(std::string_view document, std::size_t max) {
  std::vector<FeedItem> items = parse_rss_items(document, max);
  // This second scan starts again from the top. It also runs when RSS blocks were present but none
  // had a usable link.
  if (items.empty()) items = parse_atom_entries(document, max);
  return items;
}

std::string feed_title(std::string_view document) {
  // npos is the largest size_t, so min picks whichever marker exists, and when neither does the
  // whole document is the head. Cutting there keeps an entry's title from being taken for the
  // feed's.
  const std::size_t first = std::min(document.find("<item"), document.find("<entry"));
  const std::string_view head = document.substr(0, first);
  // Atom titles may carry a type attribute: <title type="text">.
  std::size_t cursor = 0;
  const auto title = next_block(head, cursor, "<title", "</title>");
  return title ? clean_feed_text(*title) : std::string();
}

std::string decode_xml_entities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities = {{
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&apos;", "'"},
  }};
  std::string out(text);
  // Each pass works on the output of the one before, so the order of the table matters:
  // "&amp;#39;" becomes "&#39;" and then "'".
  for (const auto& [entity, replacement] : kEntities) out = replace_all(out, entity, replacement);
  return out;
}

std::string strip_html_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A "<" with no later ">" drops the rest of the text. Nothing is put in a tag's place: "a<b>c"
  // gives "ac".
  bool in_tag = false;
  for (const char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

std::string clean_feed_text(std::string_view text) {
  // The CDATA markers have to go before tags are stripped: strip_html_tags would read "<![CDATA["
  // as an open tag and drop the text up to the next ">". Decoding also comes before stripping, so
  // that escaped markup is removed too: "&lt;b&gt;Hi&lt;/b&gt;" becomes "<b>Hi</b>", then "Hi".
  std::string out = replace_all(trim(text), "<![CDATA[", "");
  out = replace_all(out, "]]>", "");
  out = decode_xml_entities(out);
  out = strip_html_tags(out);
  // Descriptions are HTML escaped into the XML, so once the XML entities are decoded the
  // HTML's own no-break spaces are left as text: Google News puts two between every
  // headline and its source ("...deprivation&nbsp;&nbsp;ScienceDaily").
  out = replace_all(out, kHtmlNoBreakSpace, " ");
  return collapse_whitespace(out);
}

std::vector<SearchResult> feed_search_results(std::string_view document, std::size_t max, std::string_view engine,
                                              std::string_view provider) {
  std::vector<SearchResult> results;
  for (FeedItem& item : parse_feed_items(document, max)) {
    results.push_back(labelled_result(std::move(item.title), std::move(item.link), std::move(item.description),
                                      {.engine = engine, .provider = provider}));
  }
  return results;
}

}  // namespace discovery::providers
