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
}  // namespace

std::vector<SearchResult> parse_results(std::string_view feed, std::size_t max, std::string_view endpoint) {
  auto results = feed_search_results(feed, max, kLabel, kLabel);
  for (auto& result : results) result.endpoint = std::string(endpoint);
  return results;
}

}  // namespace bing

PreparedRequest bing::feed_request(const Settings& settings, std::string_view query) {
  PreparedRequest prepared{provider_client_config(module_user_agent("bing-rss")), {}};
  prepared.request.url = settings.bing + "?q=" + url_encode(query) + "&format=rss&setlang=en-US&cc=us";
  return prepared;
}

std::string bing::result_endpoint(const Settings& settings) { return settings.bing + "?format=rss"; }

ProviderResult bing_rss_search(const Settings& settings, std::string_view query, std::size_t limit,
                               const net::CancelToken& cancel) {
  auto feed = fetch_prepared(bing::feed_request(settings, query), cancel, "bing-rss provider failed");
  if (!feed) return std::unexpected(std::move(feed.error()));

  const std::size_t max = std::clamp<std::size_t>(limit, 1, 40);
  auto results = bing::parse_results(*feed, max, bing::result_endpoint(settings));
  if (results.empty()) return fail("bing-rss provider returned no results");
  return results;
}

}  // namespace discovery::providers
