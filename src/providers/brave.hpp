#pragma once
// Brave Search's ordinary result page, fetched as a browser would; web results are the
// containers marked data-type="web" (news, video and ad blocks carry other types).
#include <cstddef>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"
#include "common/settings.hpp"
#include "providers/page_engine.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::brave {

extern const WebProvider kDescriptor;
// Its search: the result page and its web results (`page_engine_search`).
extern const PageEngine kEngine;

// The result page request for a query: the browser agent, and compressed answers decoded.
PreparedRequest page_request(const Settings& settings, std::string_view query);

// Results of one (decoded) result page, at most `max`; `endpoint` is the label they carry.
std::vector<SearchResult> parse_results(std::string_view page, std::size_t max, std::string_view endpoint);

}  // namespace discovery::providers::brave
