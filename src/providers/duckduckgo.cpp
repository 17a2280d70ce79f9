#include "providers/duckduckgo.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "common/text.hpp"
#include "common/url.hpp"
#include "html/html.hpp"
#include "providers/html_results.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::duckduckgo {
namespace {

constexpr std::string_view kProvider = "duckduckgo";
constexpr std::string_view kLiteKey = "duckduckgo_lite";
constexpr std::string_view kHtmlKey = "duckduckgo_html";
constexpr EndpointDefault kEndpoints[] = {{kLiteKey, "https://lite.duckduckgo.com/lite/"},
                                          {kHtmlKey, "https://duckduckgo.com/html/"}};
constexpr std::string_view kEngineLite = "duckduckgo-lite";
constexpr std::string_view kEngineHtml = "duckduckgo-html";
constexpr std::string_view kEngineFallback = "duckduckgo-html-fallback";
constexpr std::string_view kRedirectPath = "/l/?";
constexpr std::string_view kRedirectTarget = "uddg";
// A fallback link needs a title of this many bytes; shorter ones are navigation.
constexpr std::size_t kFallbackMinTitleBytes = 12;

constexpr std::string_view kHtmlSnippetSelector = ".result__snippet";
// Classes of the block that holds one html result: its link, address line and snippet.
constexpr std::array<std::string_view, 2> kHtmlResultBlockClasses = {"result__body", "result"};

bool is_result_block(const html::Element& element) {
  // Held here: the tokens point into it for the whole loop.
  const std::string classes = element.attr("class").value_or("");
  for (std::string_view token : split_whitespace(classes)) {
    if (std::ranges::find(kHtmlResultBlockClasses, token) != kHtmlResultBlockClasses.end()) return true;
  }
  return false;
}

// The snippet beside an html result link: inside the link's parent, else inside the
// result's own block. The page puts the link in a heading (h2.result__title) and the
// snippet after that heading, so the parent alone never holds it there.
std::string html_snippet(const html::Element& link) {
  const auto parent = link.parent();
  if (!parent) return {};
  if (const auto snippet = parent->select_first(kHtmlSnippetSelector)) return joined_text(*snippet);
  for (auto block = parent->parent(); block; block = block->parent()) {
    if (!is_result_block(*block)) continue;
    if (const auto snippet = block->select_first(kHtmlSnippetSelector)) return joined_text(*snippet);
    return {};
  }
  return {};
}

// The three result kinds of the two pages: they differ in engine only.
ResultLabel label(std::string_view engine, std::string_view endpoint) {
  return {.engine = engine, .provider = kProvider, .endpoint = endpoint};
}

}  // namespace

std::string origin_of(const Settings& settings) {
  const auto parsed = parse_url_or_none(settings.endpoint(kHtmlKey));
  if (!parsed || !parsed->host) return {};
  return parsed->origin();
}

std::string normalize_duckduckgo_href(std::string_view href, std::string_view origin) {
  const std::string_view h = trim(href);
  if (starts_with_http_scheme(h)) return absolute_http_href(h);

  std::string_view path;
  if (h.starts_with(kRedirectPath)) {
    path = h;
  } else if (h.starts_with("//")) {
    // Protocol-relative redirect links name the origin's host (and port, if any).
    std::string_view host = origin;
    if (const std::size_t scheme_end = host.find("://"); scheme_end != std::string_view::npos) {
      host.remove_prefix(scheme_end + 3);
    }
    const std::string_view rest = h.substr(2);
    if (host.empty() || !rest.starts_with(host) || !rest.substr(host.size()).starts_with(kRedirectPath)) return {};
    path = rest.substr(host.size());
  } else {
    return {};
  }

  std::string absolute(origin);
  absolute += path;
  const auto url = parse_url_or_none(absolute);
  if (!url) return {};
  for (auto& [name, value] : parse_form_urlencoded(url->query.value_or(""))) {
    if (name != kRedirectTarget) continue;
    if (std::string target = absolute_http_href(value); !target.empty()) return target;
  }
  return {};
}

std::vector<SearchResult> parse_lite_results(std::string_view page, std::size_t max, std::string_view origin,
                                             std::string_view endpoint) {
  const html::Document document = html::Document::parse(page);
  std::vector<std::string> snippets;
  for (const html::Element& cell : document.select("td.result-snippet")) snippets.push_back(joined_text(cell));
  const ResultList list{.items = "a.result-link",
                        .address = [&](std::string_view href) { return normalize_duckduckgo_href(href, origin); },
                        // Snippets pair with links by position, counting skipped links too.
                        .snippet_of = [&](const html::Element&, std::size_t index) {
                          return index < snippets.size() ? snippets[index] : std::string();
                        }};
  return scrape_results(document, list, label(kEngineLite, endpoint), max);
}

std::vector<SearchResult> parse_html_results(std::string_view page, std::size_t max, std::string_view origin,
                                             std::string_view endpoint) {
  const html::Document document = html::Document::parse(page);
  auto address = [&](std::string_view href) { return normalize_duckduckgo_href(href, origin); };
  auto results = scrape_results(
      document,
      {.items = "a.result__a",
       .address = address,
       .snippet_of = [](const html::Element& link, std::size_t) { return html_snippet(link); }},
      label(kEngineHtml, endpoint), max);
  if (!results.empty()) return results;

  // DuckDuckGo changes its markup now and then; any decent outbound link beats nothing.
  return scrape_results(document, {.items = "a[href]", .min_title_bytes = kFallbackMinTitleBytes, .address = address},
                        label(kEngineFallback, endpoint), max);
}

PreparedRequest page_request(std::string_view endpoint, std::string_view query) {
  return browser_page_request(std::string(endpoint) + "?q=" + url_encode(query) + "&kl=wt-wt");
}

namespace {

// The two pages' probe rows, each read by its own parser.
std::vector<ProbeRequest> probe(const SearchContext& context, std::string_view query) {
  const std::string origin = origin_of(*context.settings);
  auto row = [&](std::string service, std::string_view key, auto parse) {
    return own_client_probe(std::move(service), page_request(context.settings->endpoint(key), query),
                            [origin, parse](std::string_view body) {
                              return parse(body, kProbeResultLimit, origin, std::string_view()).size();
                            });
  };
  return {row("duckduckgo-lite", kLiteKey, parse_lite_results), row("duckduckgo-html", kHtmlKey, parse_html_results)};
}

}  // namespace

// Lite first; any failure there is silent and falls through to the html page, which
// decides (a challenge served on the lite page alone is not reported). Both pages go
// through one client, as a browser session would. Results carry the page's endpoint
// without trailing slashes.
ProviderResult search(const Settings& settings, std::string_view query, std::size_t limit,
                      const net::CancelToken& cancel) {
  const std::size_t max = clamp_to_provider_maximum(limit);
  const std::string& lite = settings.endpoint(kLiteKey);
  const std::string& html = settings.endpoint(kHtmlKey);
  const std::string origin = origin_of(settings);
  PreparedRequest lite_page = page_request(lite, query);
  auto client = net::HttpClient::create(lite_page.client);
  if (!client) return std::unexpected(std::move(client.error()));
  auto cancellable = [&](net::Request request) {
    request.cancel = cancel;
    return request;
  };

  if (auto response = client->get(cancellable(std::move(lite_page.request))); response && response->success()) {
    const std::string page = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit).value_or("");
    auto results = parse_lite_results(page, max, origin, trim_trailing_slashes(lite));
    if (!results.empty()) return results;
  }
  auto page = fetch_page_text(*client, cancellable(page_request(html, query).request), failed_prefix(kProvider));
  if (!page) return std::unexpected(std::move(page.error()));
  auto results = parse_html_results(*page, max, origin, trim_trailing_slashes(html));
  if (results.empty()) return no_results_error(no_results_message(kProvider), *page);
  return results;
}

constinit const WebProvider kDescriptor{
    .report_name = kProvider,
    .filter_name = "duckduckgo",
    .timeout_name = "duckduckgo",
    .score = {.label = kProvider, .weight = 1.65},
    .endpoints = kEndpoints,
    .bind = bind_with_settings<search>,
    .probe = probe,
};

}  // namespace discovery::providers::duckduckgo
