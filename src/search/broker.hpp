#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "net/call_control.hpp"

namespace discovery {

struct DiscoveryState;

// The web search operation: every registered engine at once inside a 24-second budget;
// `control` stops it and hears of every engine that settles.
Result<std::vector<SearchResult>> broker_web_search(const DiscoveryState& state, std::string_view query,
                                                    std::size_t max_results,
                                                    const std::optional<std::string>& endpoint,
                                                    const std::optional<std::vector<std::string>>& engines,
                                                    bool use_tor, const net::CallControl& control = {});

}  // namespace discovery
