#include "providers/html_results.hpp"

#include <utility>

#include "common/text.hpp"
#include "common/url.hpp"
#include "providers/providers.hpp"

namespace discovery::providers {

std::vector<SearchResult> scrape_results(const html::Document& page, const ResultList& list, const ResultLabel& label,
                                         std::size_t max) {
  std::vector<SearchResult> results;
  const std::vector<html::Element> items = page.select(list.items);
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (results.size() >= max) break;
    const html::Element& item = items[index];
    const auto link = list.link.empty() ? std::optional<html::Element>(item) : item.select_first(list.link);
    if (!link) continue;
    std::string url = list.address(link->attr("href").value_or(""));
    if (url.empty()) continue;

    std::string title;
    if (!list.title.empty()) {
      if (const auto title_element = item.select_first(list.title)) title = joined_text(*title_element);
    }
    if (title.empty()) title = joined_text(*link);
    if (title.empty()) title = std::string(list.fallback_title);
    if (title.size() < list.min_title_bytes) continue;

    std::string content;
    if (list.snippet_of) {
      content = list.snippet_of(item, index);
    } else if (!list.snippet.empty()) {
      if (const auto snippet = item.select_first(list.snippet)) content = shown_text(*snippet);
    }
    results.push_back(labelled_result(std::move(title), std::move(url), std::move(content), label));
  }
  return results;
}

std::string absolute_http_href(std::string_view href) {
  const std::string_view trimmed = trim(href);
  // "http://?q=x" starts like an address but is none (it has no host).
  if (!starts_with_http_scheme(trimmed) || !parse_url_or_none(trimmed)) return {};
  return std::string(trimmed);
}

}  // namespace discovery::providers
