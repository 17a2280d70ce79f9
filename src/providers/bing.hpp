#pragma once
// Bing's RSS rendering of a web search: one GET; feed items become results.
#include <cstddef>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"
#include "common/settings.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::bing {

extern const WebProvider kDescriptor;

// One search: the feed, at most min(limit, 40) results (at least 1).
ProviderResult search(const Settings& settings, std::string_view query, std::size_t limit,
                      const net::CancelToken& cancel);

// The feed request for a query.
PreparedRequest feed_request(const Settings& settings, std::string_view query);
// The label results carry: the endpoint followed by "?format=rss".
std::string result_endpoint(const Settings& settings);

// Results of one feed (RSS items, else Atom entries), at most `max`. `endpoint` is the
// label they carry (the Bing endpoint followed by "?format=rss").
std::vector<SearchResult> parse_results(std::string_view feed, std::size_t max, std::string_view endpoint);

}  // namespace discovery::providers::bing
