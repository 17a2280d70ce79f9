#pragma once
// Brave Search's ordinary result page, fetched as a browser would; web results are the
// containers marked data-type="web" (news, video and ad blocks carry other types).
#include <cstddef>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"

namespace discovery::providers::brave {

// Results of one (decoded) result page, at most `max`; `endpoint` is the label they carry.
std::vector<SearchResult> parse_results(std::string_view page, std::size_t max, std::string_view endpoint);

}  // namespace discovery::providers::brave
