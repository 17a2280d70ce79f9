#include "providers/yahoo.hpp"

#include <string>

#include "common/text.hpp"
#include "common/url.hpp"
#include "html/html.hpp"
#include "providers/html_results.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::yahoo {
namespace {

constexpr std::string_view kLabel = "yahoo";
// One element per web result. Sitelinks, the tabs of a rich block and its "See full list"
// links sit inside a result, never in its title block, so they never become results.
constexpr std::string_view kResultSelector = ".algo-sr";
constexpr std::string_view kLinkSelector = "div.compTitle a";
// The link also holds the site's name and a breadcrumb of its address; the heading is the title.
constexpr std::string_view kTitleSelector = "div.compTitle a h3";
// The first text block: the snippet, with the date the page shows before it. In a result
// with a rich block that is the block's open tab, the text the page shows.
constexpr std::string_view kSnippetSelector = "div.compText";
// Results link through Yahoo's redirector, the target percent-encoded in the path segment
// "RU=<target>" (the segments around it are Yahoo's click tracking).
constexpr std::string_view kRedirectorHost = "r.search.yahoo.com";
constexpr std::string_view kTargetSegment = "RU=";

// The result address of a link: the target of a redirector link, an ordinary http(s) link
// as it is; empty (skipped) for anything else, a redirector link without a web target too.
std::string result_address(std::string_view href) {
  std::string address = absolute_http_href(href);
  const auto url = parse_url_or_none(address);
  if (!url || url->host != kRedirectorHost) return address;
  for (const std::string& segment : url->path) {
    if (segment.starts_with(kTargetSegment)) {
      return absolute_http_href(percent_decode(std::string_view(segment).substr(kTargetSegment.size())));
    }
  }
  return {};
}

ProviderResult parse_results(std::string_view page, std::size_t max, std::string_view) {
  const ResultList list{.items = kResultSelector,
                        .link = kLinkSelector,
                        .title = kTitleSelector,
                        .address = result_address,
                        .snippet = kSnippetSelector};
  return scrape_results(html::Document::parse(page), list, {.engine = kLabel, .provider = kLabel}, max);
}

PreparedRequest page_request(std::string_view endpoint, std::string_view query, std::size_t) {
  return browser_page_request(std::string(endpoint) + "?p=" + url_encode(query));
}

}  // namespace

constexpr PageEngine kEngine{
    .label = kLabel,
    .name = "yahoo",
    .endpoint = {"yahoo", "https://search.yahoo.com/search"},
    .request = page_request,
    .parse = parse_results,
};

// Between DuckDuckGo (1.65) and Bing's feed (1.55): a large general index, reached by
// scraping its page.
constinit const WebProvider kDescriptor = page_engine_descriptor<kEngine>({.weight = 1.6});

}  // namespace discovery::providers::yahoo
