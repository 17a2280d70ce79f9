#pragma once
// The shape every scraped result page shares, as the feed providers share their feed
// mapping: one element per result, a link in it, a title, a snippet, and the label every
// result of the page carries. An engine states its selectors and its few rules; the walk
// over the page is here.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"
#include "html/html.hpp"
#include "providers/providers.hpp"

namespace discovery::providers {

// How one result page lists its results.
struct ResultList {
  std::string_view items{};           // selects one element per result
  std::string_view link{};            // the link inside an item; empty: the item is the link
  std::string_view title{};           // the title inside an item; empty, absent or blank: the link's text
  std::string_view fallback_title{};  // when that is blank too; empty: the result is skipped
  std::size_t min_title_bytes = 1;    // shorter titles are menus and pagers: skipped
  // The result address from the link's href; an empty text skips the result.
  std::function<std::string(std::string_view href)> address{};
  // The snippet inside an item: the first match's text as shown (`shown_text`); empty, or
  // no match: no snippet.
  std::string_view snippet{};
  // For a snippet no selector finds: the result text from its item and the item's position
  // among all items. Replaces `snippet`.
  std::function<std::string(const html::Element& item, std::size_t index)> snippet_of{};
};

// Results of one page in document order, at most `max`.
std::vector<SearchResult> scrape_results(const html::Document& page, const ResultList& list, const ResultLabel& label,
                                         std::size_t max);

// The href as written (trimmed) when it is an absolute http or https address that parses,
// else empty.
std::string absolute_http_href(std::string_view href);

}  // namespace discovery::providers
