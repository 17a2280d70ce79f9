/*
 * Searches Bing through its RSS output: one hook builds the request, another turns the feed into
 * results, and the engine table joins them for the generated provider descriptor.
 */
#include "providers/bing.hpp"

#include <string>

#include "common/text.hpp"
#include "common/version.hpp"
#include "providers/feed.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::bing {
namespace {

constexpr std::string_view kLabel = "bing-rss";

ProviderResult parse_results(std::string_view feed, std::size_t max, std::string_view) {
  return feed_search_results(feed, max, kLabel, kLabel);
}

PreparedRequest feed_request(std::string_view endpoint, std::string_view query, std::size_t) {
  PreparedRequest prepared{provider_client_config(module_user_agent("bing-rss")), {}};
  // The endpoint must have no query string of its own, because "?q=" is appended unconditionally;
  // the size argument is ignored, so it never alters the URL.
  prepared.request.url = std::string(endpoint) + "?q=" + url_encode(query) + "&format=rss&setlang=en-US&cc=us";
  return prepared;
}

// Results name the feed they came from, not the search page.
std::string result_endpoint(std::string_view endpoint) { return std::string(endpoint) + "?format=rss"; }

}  // namespace

// The header's extern declaration gives this constexpr object external linkage, so other sources
// can refer to it.
constexpr PageEngine kEngine{
    .label = kLabel,
    .name = "bing",
    .endpoint = {"bing", "https://www.bing.com/search"},
    .request = feed_request,
    .parse = parse_results,
    .result_endpoint = result_endpoint,
};

constinit const WebProvider kDescriptor = page_engine_descriptor<kEngine>({.weight = 1.55});

}  // namespace discovery::providers::bing
