#include "providers/bing.hpp"

#include <utility>

#include "common/text.hpp"
#include "common/version.hpp"
#include "providers/feed.hpp"
#include "providers/page_engine.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::bing {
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

PreparedRequest feed_request(const Settings& settings, std::string_view query) {
  PreparedRequest prepared{provider_client_config(module_user_agent("bing-rss")), {}};
  prepared.request.url =
      settings.endpoint(kEndpointKey) + "?q=" + url_encode(query) + "&format=rss&setlang=en-US&cc=us";
  return prepared;
}

std::string result_endpoint(const Settings& settings) { return settings.endpoint(kEndpointKey) + "?format=rss"; }

constinit const PageEngine kEngine{
    .label = kLabel,
    .probe_service = "bing",
    .request = [](const Settings& settings, std::string_view query, std::size_t) { return feed_request(settings, query); },
    .parse = [](const Settings& settings, std::string_view feed, std::size_t max) -> ProviderResult {
      return parse_results(feed, max, result_endpoint(settings));
    },
};

constinit const WebProvider kDescriptor{
    .report_name = kLabel,
    .filter_name = "bing",
    .timeout_name = "bing",
    .score = {.label = kLabel, .weight = 1.55},
    .endpoints = kEndpoints,
    .bind = bind_page_engine<kEngine>,
    .probe = probe_page_engine<kEngine>,
};

}  // namespace discovery::providers::bing
