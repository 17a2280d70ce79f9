#include "providers/bing.hpp"

#include <algorithm>
#include <utility>

#include "common/text.hpp"
#include "common/version.hpp"
#include "providers/feed.hpp"
#include "providers/providers.hpp"

namespace discovery::providers {

namespace bing {

namespace {
constexpr std::string_view kLabel = "bing-rss";
constexpr std::string_view kEndpointKey = "bing";
constexpr EndpointDefault kEndpoints[] = {{kEndpointKey, "https://www.bing.com/search"}};
}  // namespace

std::vector<SearchResult> parse_results(std::string_view feed, std::size_t max, std::string_view endpoint) {
  auto results = feed_search_results(feed, max, kLabel, kLabel);
  for (auto& result : results) result.endpoint = std::string(endpoint);
  return results;
}

}  // namespace bing

PreparedRequest bing::feed_request(const Settings& settings, std::string_view query) {
  PreparedRequest prepared{provider_client_config(module_user_agent("bing-rss")), {}};
  prepared.request.url =
      settings.endpoint(kEndpointKey) + "?q=" + url_encode(query) + "&format=rss&setlang=en-US&cc=us";
  return prepared;
}

std::string bing::result_endpoint(const Settings& settings) { return settings.endpoint(kEndpointKey) + "?format=rss"; }

ProviderResult bing_rss_search(const Settings& settings, std::string_view query, std::size_t limit,
                               const net::CancelToken& cancel) {
  auto feed = fetch_prepared(bing::feed_request(settings, query), cancel, "bing-rss provider failed");
  if (!feed) return std::unexpected(std::move(feed.error()));

  const std::size_t max = std::clamp<std::size_t>(limit, 1, 40);
  auto results = bing::parse_results(*feed, max, bing::result_endpoint(settings));
  if (results.empty()) return fail("bing-rss provider returned no results");
  return results;
}

namespace bing {
namespace {

std::vector<ProbeRequest> probe(const SearchContext& context, std::string_view query) {
  return {own_client_probe("bing", feed_request(*context.settings, query),
                           [endpoint = result_endpoint(*context.settings)](std::string_view body) {
                             return parse_results(body, kProbeResultLimit, endpoint).size();
                           })};
}

}  // namespace

constinit const WebProvider kDescriptor{
    .report_name = kLabel,
    .filter_name = "bing",
    .timeout_name = "bing",
    .score = {.label = kLabel, .weight = 1.55},
    .endpoints = kEndpoints,
    .bind = bind_with_settings<bing_rss_search>,
    .probe = probe,
};

}  // namespace bing

}  // namespace discovery::providers
