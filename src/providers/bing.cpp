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

ProviderResult bing_rss_search(const Settings& settings, std::string_view query, std::size_t limit,
                               const net::CancelToken& cancel) {
  auto client = net::HttpClient::create(provider_client_config(module_user_agent("bing-rss")));
  if (!client) return std::unexpected(std::move(client.error()));

  net::Request request;
  request.url = settings.bing + "?q=" + url_encode(query) + "&format=rss&setlang=en-US&cc=us";
  request.cancel = cancel;
  auto feed = fetch_page_text(*client, std::move(request), "bing-rss provider failed");
  if (!feed) return std::unexpected(std::move(feed.error()));

  const std::size_t max = std::clamp<std::size_t>(limit, 1, 40);
  auto results = bing::parse_results(*feed, max, settings.bing + "?format=rss");
  if (results.empty()) return fail("bing-rss provider returned no results");
  return results;
}

}  // namespace discovery::providers
