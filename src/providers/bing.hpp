#pragma once
// Bing's RSS rendering of a web search: one GET; feed items become results.
#include <cstddef>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"
#include "common/settings.hpp"
#include "providers/page_engine.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::bing {

extern const WebProvider kDescriptor;
// Its search: the feed and its items (`page_engine_search`).
extern const PageEngine kEngine;

// The feed request for a query.
PreparedRequest feed_request(const Settings& settings, std::string_view query);
// The label results carry: the endpoint followed by "?format=rss".
std::string result_endpoint(const Settings& settings);

// Results of one feed (RSS items, else Atom entries), at most `max`. `endpoint` is the
// label they carry (the Bing endpoint followed by "?format=rss").
std::vector<SearchResult> parse_results(std::string_view feed, std::size_t max, std::string_view endpoint);

}  // namespace discovery::providers::bing
