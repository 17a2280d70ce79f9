#pragma once
// The broker's algorithm with everything outside it passed in: the provider calls, the
// direct probe and the time budget. broker_web_search binds the real ones.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "net/call_control.hpp"
#include "net/cancel.hpp"
#include "search/fanout.hpp"

namespace discovery {

inline constexpr std::size_t kMinSearchResults = 1;
inline constexpr std::size_t kMaxSearchResults = 20;

using ProbeCall = std::function<Result<std::vector<SearchResult>>(const std::string& query, std::size_t limit,
                                                                  const net::CancelToken& cancel)>;

struct WebSearchDeps {
  ProviderCalls providers;
  ProbeCall probe;
  SearchBudget budget;
};

// Pass, relaxed retry, topic retry, direct probe, in that order, inside budget.total;
// the first that yields results wins. Fails with "multi-engine search failed for query
// '<query>': <provider>: <error> | ..." or, when no provider reported an error,
// "multi-engine search returned no results for query '<query>'; providers returned empty sets".
// Each engine that settles is a step of `control`'s progress; once its token is cancelled
// the search stops where it is (no rewrite, no probe) and fails with "search cancelled".
Result<std::vector<SearchResult>> run_web_search(const WebSearchDeps& deps, std::string_view query,
                                                 std::size_t max_results,
                                                 const std::optional<std::vector<std::string>>& engines,
                                                 const net::CallControl& control = {});

inline constexpr std::string_view kSearchCancelled = "search cancelled";

}  // namespace discovery
