#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"

namespace discovery {

struct DiscoveryState;

// The web search operation: every registered engine at once inside a 24-second budget.
Result<std::vector<SearchResult>> broker_web_search(const DiscoveryState& state, std::string_view query,
                                                    std::size_t max_results,
                                                    const std::optional<std::string>& endpoint,
                                                    const std::optional<std::vector<std::string>>& engines,
                                                    bool use_tor);

}  // namespace discovery
