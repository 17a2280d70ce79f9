#include "providers/ahmia.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "html/html.hpp"
#include "providers/providers.hpp"

namespace discovery::providers {

namespace ahmia {

namespace {

// Ahmia's markup has changed over the years; any of these holds one hit.
constexpr std::string_view kResultSelector = ".result, .search-result, li";
constexpr std::string_view kLinkSelector = "a";
// Titles of one or two bytes are pager and menu links.
constexpr std::size_t kMinTitleBytes = 3;
constexpr std::size_t kContentChars = 400;

constexpr std::string_view kLabel = "ahmia";
constexpr std::string_view kClearnetKey = "ahmia";
constexpr std::string_view kOnionKey = "ahmia_onion";
constexpr EndpointDefault kEndpoints[] = {
    {kClearnetKey, "https://ahmia.fi/search/"},
    {kOnionKey, "http://juhanurmihxlp77nkq76byazcldy2hlmovfu2epvl5ankdibsot4csyd.onion/search/"}};

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      out += c;
    } else if (c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string search_url(std::string_view endpoint, std::string_view query) {
  std::string url(endpoint);
  url += endpoint.find('?') == std::string_view::npos ? '?' : '&';
  url += "q=";
  url += form_encode(query);
  return url;
}

std::vector<SearchResult> parse_results(std::string_view page, std::size_t limit, std::string_view endpoint,
                                        std::string_view via) {
  const html::Document document = html::Document::parse(page);
  const std::size_t max = std::min<std::size_t>(limit, 40);
  const std::string_view base = trim_trailing_slashes(endpoint);
  std::vector<SearchResult> results;
  for (const html::Element& element : document.select(kResultSelector)) {
    if (results.size() >= max) break;
    const auto link = element.select_first(kLinkSelector);
    if (!link) continue;
    const std::string href(trim(link->attr("href").value_or("")));
    std::string title;
    for (const std::string& piece : link->text_pieces()) title += piece;
    title = std::string(trim(title));
    if (href.empty() || title.size() < kMinTitleBytes) continue;

    std::string url = href.starts_with("http://") || href.starts_with("https://") ? href : std::string(base) + href;
    std::string content;
    for (const std::string& piece : element.text_pieces()) {
      if (!content.empty()) content += ' ';
      content += piece;
    }
    content = truncate_text(collapse_whitespace(content), kContentChars);

    results.push_back(labelled_result(std::move(title), std::move(url), std::move(content),
                                      {.engine = kLabel, .provider = kLabel, .via = via, .endpoint = endpoint}));
  }
  return results;
}

}  // namespace ahmia

ProviderResult ahmia_search(const Settings& settings, const TransportLayer& transport, std::string_view query,
                            std::size_t limit, bool prefer_tor, const net::CancelToken& cancel) {
  std::string route;
  const net::HttpClient& client = transport.select(prefer_tor, &route);
  const std::string& endpoint = settings.endpoint(route == "tor" ? ahmia::kOnionKey : ahmia::kClearnetKey);

  net::Request request;
  request.url = ahmia::search_url(endpoint, query);
  request.cancel = cancel;
  auto page = fetch_page_text(client, std::move(request), "ahmia provider failed");
  if (!page) return std::unexpected(std::move(page.error()));

  auto results = ahmia::parse_results(*page, limit, endpoint, route);
  if (results.empty()) return fail("ahmia provider returned no results");
  return results;
}

namespace ahmia {
namespace {

ProviderCall bind(const SearchContext& context) {
  return [settings = context.settings, transport = context.transport, use_tor = context.use_tor](
             const std::string& query, std::size_t limit, const net::CancelToken& cancel) {
    return ahmia_search(*settings, *transport, query, limit, use_tor, cancel);
  };
}

// The clearnet page always; the onion page too when Tor is there to reach it.
std::vector<ProbeRequest> probe(const SearchContext& context, std::string_view query) {
  const TransportLayer& transport = *context.transport;
  std::vector<ProbeRequest> rows;
  auto add = [&](std::string_view key, std::string_view route, const net::HttpClient& client) {
    const std::string& endpoint = context.settings->endpoint(key);
    ProbeRequest row{.service = std::string(kLabel), .route = std::string(route), .client = client};
    row.request.url = search_url(endpoint, query);
    row.count = [endpoint, route = std::string(route)](std::string_view body) {
      return parse_results(body, kProbeResultLimit, endpoint, route).size();
    };
    rows.push_back(std::move(row));
  };
  add(kClearnetKey, "clearnet", transport.clearnet_client);
  if (transport.tor_available && transport.tor_client) add(kOnionKey, "tor", *transport.tor_client);
  return rows;
}

}  // namespace

constinit const WebProvider kDescriptor{
    .report_name = kLabel,
    .filter_name = "ahmia",
    .timeout_name = "ahmia",
    .score = {.label = kLabel, .weight = kDefaultProviderWeight},
    .endpoints = kEndpoints,
    .bind = bind,
    .probe = probe,
};

}  // namespace ahmia

}  // namespace discovery::providers
