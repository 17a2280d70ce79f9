#include "providers/brave.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "html/html.hpp"
#include "providers/html_results.hpp"
#include "providers/page_engine.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::brave {
namespace {

constexpr std::string_view kLabel = "brave-html";
constexpr std::string_view kContainerSelector = R"(div.snippet[data-type="web"])";
constexpr std::string_view kLinkSelector = "a.l1[href]";
constexpr std::string_view kTitleSelector = "div.title";
constexpr std::string_view kDescriptionSelector = "div.snippet-description";
// Where the page has put the description since: the generic snippet's content block.
constexpr std::string_view kContentSelector = "div.generic-snippet div.content";
// The result's age ("1 month ago -") opens that block in a span of its own.
constexpr std::string_view kAgeLabelTag = "span";
constexpr std::string_view kAgeLabelClass = "t-secondary";
constexpr std::string_view kUntitled = "Result from Brave Search";

bool is_age_label(const html::Element& element) {
  if (element.tag_name() != kAgeLabelTag) return false;
  const std::string class_list = element.attr("class").value_or("");  // the views below point into it
  const auto classes = split_whitespace(class_list);
  return std::ranges::find(classes, kAgeLabelClass) != classes.end();
}

// The description without the age label in front of it: how long ago the page changed is
// the search page's note about the result, not words of the result, and would only feed
// "month ago" to the relevance filter and the score.
std::string content_text(const html::Element& content) {
  std::vector<std::string> pieces = content.text_pieces();
  const auto children = content.children();
  if (children.empty() || !is_age_label(children.front())) return joined_text(pieces);
  // The label's pieces come first, after nothing but white space.
  const std::vector<std::string> label = children.front().text_pieces();
  auto start = std::ranges::find_if(pieces, [](const std::string& piece) { return !trim(piece).empty(); });
  if (static_cast<std::size_t>(pieces.end() - start) < label.size() || !std::equal(label.begin(), label.end(), start)) {
    return joined_text(pieces);
  }
  pieces.erase(start, start + static_cast<std::ptrdiff_t>(label.size()));
  return joined_text(pieces);
}

std::string description_of(const html::Element& container) {
  if (const auto description = container.select_first(kDescriptionSelector)) return joined_text(*description);
  if (const auto content = container.select_first(kContentSelector)) return content_text(*content);
  return {};
}

ProviderResult parse_results(std::string_view page, std::size_t max, std::string_view) {
  const ResultList list{.items = kContainerSelector,
                        .link = kLinkSelector,
                        .title = kTitleSelector,
                        .fallback_title = kUntitled,
                        // Relative links point back into Brave (related searches, settings), never at a result.
                        .address = absolute_http_href,
                        .snippet_of = [](const html::Element& item, std::size_t) { return description_of(item); }};
  return scrape_results(html::Document::parse(page), list, {.engine = kLabel, .provider = kLabel}, max);
}

PreparedRequest page_request(std::string_view endpoint, std::string_view query, std::size_t) {
  return browser_page_request(std::string(endpoint) + "?q=" + url_encode(query) + "&source=web");
}

}  // namespace

constexpr PageEngine kEngine{
    .label = kLabel,
    .name = "brave",
    .endpoint = {"brave", "https://search.brave.com/search"},
    .request = page_request,
    .parse = parse_results,
};

// Just below the SearXNG pool's 1.9. The subtraction is kept as written so that the weight
// is exactly the double it has always been (one ulp under 1.82).
constinit const WebProvider kDescriptor = page_engine_descriptor<kEngine>({.weight = 1.9 - 0.08});

}  // namespace discovery::providers::brave
