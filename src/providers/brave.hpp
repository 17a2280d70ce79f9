#pragma once
// Brave Search's ordinary result page, fetched as a browser would; web results are the
// containers marked data-type="web" (news, video and ad blocks carry other types).
#include <cstddef>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"
#include "common/settings.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::brave {

extern const WebProvider kDescriptor;

// One search: the result page, its web results, at most min(limit, 40) of them (at least 1).
ProviderResult search(const Settings& settings, std::string_view query, std::size_t limit,
                      const net::CancelToken& cancel);

// The result page request for a query: the browser agent, and compressed answers decoded.
PreparedRequest page_request(const Settings& settings, std::string_view query);

// Results of one (decoded) result page, at most `max`; `endpoint` is the label they carry.
std::vector<SearchResult> parse_results(std::string_view page, std::size_t max, std::string_view endpoint);

}  // namespace discovery::providers::brave
