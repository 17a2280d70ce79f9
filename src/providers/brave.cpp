#include "providers/brave.hpp"

#include <algorithm>
#include <utility>

#include "common/text.hpp"
#include "html/html.hpp"
#include "providers/providers.hpp"

namespace discovery::providers {

namespace brave {

namespace {

constexpr std::string_view kLabel = "brave-html";
constexpr std::string_view kContainerSelector = R"(div.snippet[data-type="web"])";
constexpr std::string_view kLinkSelector = "a.l1[href]";
constexpr std::string_view kTitleSelector = "div.title";
constexpr std::string_view kDescriptionSelector = "div.snippet-description";
constexpr std::string_view kUntitled = "Result from Brave Search";

}  // namespace

std::vector<SearchResult> parse_results(std::string_view page, std::size_t max, std::string_view endpoint) {
  const html::Document document = html::Document::parse(page);
  std::vector<SearchResult> results;
  for (const html::Element& container : document.select(kContainerSelector)) {
    if (results.size() >= max) break;
    const auto link = container.select_first(kLinkSelector);
    if (!link) continue;
    std::string url(trim(link->attr("href").value_or("")));
    // Relative links point back into Brave (related searches, settings), never at a result.
    if (!url.starts_with("http://") && !url.starts_with("https://")) continue;

    std::string title;
    if (const auto title_element = container.select_first(kTitleSelector)) title = joined_text(*title_element);
    if (title.empty()) title = joined_text(*link);
    if (title.empty()) title = std::string(kUntitled);

    std::string content;
    if (const auto description = container.select_first(kDescriptionSelector)) content = joined_text(*description);

    SearchResult result;
    result.title = std::move(title);
    result.source_domain = source_domain(url);
    result.url = std::move(url);
    result.content = std::move(content);
    result.engine = std::string(kLabel);
    result.provider = std::string(kLabel);
    result.via = "clearnet";
    result.endpoint = std::string(endpoint);
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace brave

ProviderResult brave_html_search(const Settings& settings, std::string_view query, std::size_t limit,
                                 const net::CancelToken& cancel) {
  const std::size_t max = std::clamp<std::size_t>(limit, 1, 40);
  // Brave serves its result page compressed to browsers; libcurl announces gzip/deflate
  // and decodes, so the parser always sees HTML and the page limit counts decoded bytes.
  net::ClientConfig config = provider_client_config(std::string(kBrowserUserAgent));
  config.decode_content = true;
  auto client = net::HttpClient::create(std::move(config));
  if (!client) return std::unexpected(std::move(client.error()));

  net::Request request;
  request.url = settings.brave + "?q=" + url_encode(query) + "&source=web";
  request.headers = {{"Accept-Language", std::string(kAcceptLanguage)}};
  request.cancel = cancel;
  auto page = fetch_page_text(*client, std::move(request), "brave-html provider failed");
  if (!page) return std::unexpected(std::move(page.error()));

  auto results = brave::parse_results(*page, max, settings.brave);
  if (results.empty()) return fail("brave-html provider returned no results");
  return results;
}

}  // namespace discovery::providers
