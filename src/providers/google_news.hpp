#pragma once
// Google News through its RSS search feed, in six regional editions at once so that a
// query also finds current news in Italian, German, Spanish and Japanese sources. Each
// region runs as its own task; the provider merges what the regions return.
#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "net/cancel.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::google_news {

extern const WebProvider kDescriptor;

// One search: every region at once, their results merged in region order. The regions
// run to their end even when `cancel` abandons this call (the engine's own time-out), and
// are cancelled only with `search`, the whole search's token.
ProviderResult search(const Settings& settings, std::string_view query, std::size_t limit,
                      const net::CancelToken& cancel, const net::CancelToken& search = {});

struct Region {
  std::string_view code;      // "IT": gl, and the results' provider "news-rss:IT"
  std::string_view language;  // hl
  std::string_view edition;   // ceid
};

// The regions in request, merge and message order.
inline constexpr std::array<Region, 6> kRegions = {{
    {"US", "en-US", "US:en"},
    {"GB", "en-GB", "GB:en"},
    {"IT", "it-IT", "IT:it"},
    {"DE", "de-DE", "DE:de"},
    {"ES", "es-ES", "ES:es"},
    {"JP", "ja", "JP:ja"},
}};

// floor(limit / 3), at least 2, at most 40.
std::size_t per_region_limit(std::size_t limit);

// endpoint?q=..&hl=..&gl=..&ceid=.. with every value url-encoded ("US:en" -> "US%3Aen").
std::string region_url(std::string_view endpoint, std::string_view query, const Region& region);

// One region's feed request.
PreparedRequest region_request(std::string_view endpoint, std::string_view query, const Region& region);
// One region's feed as results, at most `max`.
std::vector<SearchResult> parse_results(std::string_view feed, std::size_t max, std::string_view region_code);

// What one region task hands back: its code and its results (possibly empty) or error.
struct RegionOutcome {
  std::string region;
  Result<std::vector<SearchResult>> results;
};

// One region's request. Runs as a spawned task, so it owns copies of everything it uses.
RegionOutcome google_news_region_search(const std::string& endpoint, const std::string& query,
                                        const Region& region, std::size_t limit, const net::CancelToken& cancel);

// A region task's end: its outcome, or the reason the task itself failed.
using RegionJoin = std::expected<RegionOutcome, std::string>;

// Merges the region outcomes in the order given: all results, else one error naming
// every failed region, else "news-rss provider returned no results".
Result<std::vector<SearchResult>> merge_region_outcomes(std::string_view query, std::vector<RegionJoin> outcomes);

}  // namespace discovery::providers::google_news
