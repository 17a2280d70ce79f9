#include "providers/ahmia.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <utility>

#include "common/challenge.hpp"
#include "common/process_table.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "html/html.hpp"
#include "providers/html_results.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::ahmia {
namespace {

// Ahmia's markup has changed over the years: its results are marked with one of these
// classes, and pages of old marked them only as list items. Where results are marked, the
// list items of its navigation and time filter are not results.
constexpr std::string_view kMarkedResultSelector = ".result, .search-result";
constexpr std::string_view kListItemSelector = "li";
constexpr std::string_view kLinkSelector = "a";
// The search form and its hidden field.
constexpr std::string_view kFormTokenSelector = "form#searchForm input[type=\"hidden\"]";
// Results link through Ahmia's own redirect: /search/redirect?...&redirect_url=<address>.
constexpr std::string_view kRedirectPath = "/redirect";
constexpr std::string_view kRedirectTarget = "redirect_url";
// A pair is valid for an hour; one this old is fetched again rather than risked.
constexpr auto kFormTokenLifetime = std::chrono::minutes(50);
constexpr std::string_view kTokenRefused = "the search form's token was refused";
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

std::optional<FormToken> find_form_token(std::string_view page) {
  const html::Document document = html::Document::parse(page);
  const auto input = document.select_first(kFormTokenSelector);
  if (!input) return std::nullopt;
  FormToken token{input->attr("name").value_or(""), input->attr("value").value_or("")};
  if (token.name.empty()) return std::nullopt;
  return token;
}

std::string search_url(std::string_view endpoint, std::string_view query, const std::optional<FormToken>& token) {
  std::string url(endpoint);
  url += endpoint.find('?') == std::string_view::npos ? '?' : '&';
  url += "q=";
  url += form_encode(query);
  if (token) url += "&" + form_encode(token->name) + "=" + form_encode(token->value);
  return url;
}

namespace {

// The address a result link stands for: the target of Ahmia's redirect, an absolute
// address as written, or the relative link appended to the endpoint; empty when what that
// gives is not an address.
std::string result_address(const std::string& href, std::string_view endpoint, std::string_view base) {
  if (starts_with_http_scheme(href)) return absolute_http_href(href);
  const auto page = parse_url_or_none(endpoint);
  const auto link = page ? parse_url_or_none(href, &*page) : std::nullopt;
  if (link && link->query && link->origin() == page->origin() && link->pathname().ends_with(kRedirectPath)) {
    for (const auto& [name, value] : parse_form_urlencoded(*link->query)) {
      if (name == kRedirectTarget && !absolute_http_href(value).empty()) return std::string(trim(value));
    }
  }
  std::string appended = std::string(base) + href;
  return parse_url_or_none(appended) ? appended : std::string();
}

}  // namespace

std::vector<SearchResult> parse_results(std::string_view page, std::size_t limit, std::string_view endpoint,
                                        std::string_view via) {
  const html::Document document = html::Document::parse(page);
  const std::size_t max = std::min(limit, kPerProviderMaximum);
  const std::string_view base = trim_trailing_slashes(endpoint);
  std::vector<html::Element> items = document.select(kMarkedResultSelector);
  if (items.empty()) items = document.select(kListItemSelector);
  std::vector<SearchResult> results;
  for (const html::Element& element : items) {
    if (results.size() >= max) break;
    const auto link = element.select_first(kLinkSelector);
    if (!link) continue;
    const std::string href(trim(link->attr("href").value_or("")));
    std::string title;
    for (const std::string& piece : link->text_pieces()) title += piece;
    title = std::string(trim(title));
    if (href.empty() || title.size() < kMinTitleBytes) continue;

    std::string url = result_address(href, endpoint, base);
    if (url.empty()) continue;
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

namespace {

// A pair and when it was taken.
struct KeptToken {
  FormToken token;
  net::Clock::time_point taken;
};

// The pair each Ahmia origin (clearnet, onion) gave last.
ProcessTable<KeptToken>& kept_tokens() { return ProcessTable<KeptToken>::global<FormToken>(); }

std::optional<FormToken> recall_token(const std::string& origin) {
  return kept_tokens().with([&](auto& entries) -> std::optional<FormToken> {
    auto it = entries.find(origin);
    if (it == entries.end() || net::Clock::now() - it->second.taken >= kFormTokenLifetime) return std::nullopt;
    return it->second.token;
  });
}

void keep_token(const std::string& origin, const std::optional<FormToken>& token) {
  kept_tokens().with([&](auto& entries) {
    if (token) {
      entries[origin] = {*token, net::Clock::now()};
    } else {
      entries.erase(origin);
    }
  });
}

// One search as both the search and the live probe see it: the form token first (kept,
// or from the front page), then the search; a search sent back to the front page is
// tried once more with the pair that page carries.
CallOutcome search_with_token(const net::HttpClient& client, const std::string& endpoint, std::string_view query,
                              std::size_t limit, const std::string& route, const net::CancelToken& cancel) {
  const auto page_url = parse_url_or_none(endpoint);
  const std::string origin = page_url ? page_url->origin() : endpoint;
  const std::string front_page = origin + "/";
  auto get = [&](std::string url) {
    net::Request request;
    request.url = std::move(url);
    request.body_limit = net::kPageBodyLimit;
    request.cancel = cancel;
    return client.get(request);
  };

  std::optional<FormToken> token = recall_token(origin);
  if (!token) {
    // A front page without the form (or none at all): search without a token, as before.
    if (auto response = get(front_page); response && response->success()) {
      if (auto page = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit)) {
        token = find_form_token(*page);
      }
    }
  }
  for (int attempt = 1;; ++attempt) {
    const std::string url = search_url(endpoint, query, token);
    auto response = get(url);
    if (!response) return failed_call(response.error().message, innermost_cause(response.error()));
    if (redirected_to(*response, url, front_page)) {
      auto page = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit);
      token = page ? find_form_token(*page) : std::nullopt;
      keep_token(origin, token);
      if (attempt == 1 && token) continue;
      return failed_call(no_results_message(kLabel) + ": " + std::string(kTokenRefused), std::string(kTokenRefused),
                         0, true);
    }
    if (!response->success()) {
      const int status = response->status;
      return failed_call(failed_prefix(kLabel) + ": HTTP " + net::status_text(status), net::status_text(status),
                         status, status == 429);
    }
    auto page = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit);
    if (!page) return failed_call(page.error().message, innermost_cause(page.error()));
    // Every result page carries the form with a newer pair.
    if (auto newer = find_form_token(*page)) keep_token(origin, newer);
    auto results = parse_results(*page, limit, endpoint, route);
    if (results.empty()) {
      auto error = no_results_error(no_results_message(kLabel), *page);
      const bool challenge = error.error().message != no_results_message(kLabel);
      return failed_call(std::move(error.error().message), challenge ? std::string(kBlockedByChallenge) : "no results",
                         0, challenge);
    }
    return CallOutcome{std::move(results)};
  }
}

}  // namespace

void forget_form_tokens() {
  kept_tokens().with([](auto& entries) { entries.clear(); });
}

ProviderResult search(const Settings& settings, const TransportLayer& transport, std::string_view query,
                      std::size_t limit, bool prefer_tor, const net::CancelToken& cancel) {
  std::string route;
  const net::HttpClient& client = transport.select(prefer_tor, &route);
  const std::string& endpoint = settings.endpoint(route == "tor" ? kOnionKey : kClearnetKey);
  return search_with_token(client, endpoint, query, limit, route, cancel).results;
}

namespace {

ProviderCall bind(const SearchContext& context) {
  return [settings = context.settings, transport = context.transport, use_tor = context.use_tor](
             const std::string& query, std::size_t limit, const net::CancelToken& cancel) {
    return search(*settings, *transport, query, limit, use_tor, cancel);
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
    row.run = [client, endpoint, query = std::string(query), route = std::string(route)](
                  const net::CancelToken& cancel) {
      return probe_outcome(search_with_token(client, endpoint, query, kProbeResultLimit, route, cancel), cancel);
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

}  // namespace discovery::providers::ahmia
