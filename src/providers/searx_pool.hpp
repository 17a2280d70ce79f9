/*
 * Declares how a search gets its instance addresses and puts them in order, and how outcomes feed
 * the health records: rank a resolved or parsed list, then report success or failure with that
 * endpoint's own string.
 */
#pragma once
// Which SearXNG instances to ask, and how each has behaved in this process.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {

inline constexpr std::string_view kSearxUrlsVariable = "KOVRA_DISCOVERY_SEARXNG_URLS";
inline constexpr std::string_view kSearxUrlVariable = "KOVRA_DISCOVERY_SEARXNG_URL";

struct EndpointHealth {
  std::uint32_t successes = 0;
  std::uint32_t failures = 0;
  std::uint64_t cooldown_until = 0;
  // Absent means no message is held, which differs from an empty message, so test for presence
  // before reading it.
  std::optional<std::string> last_error;
};

const std::vector<std::string>& builtin_searx_endpoints();
std::vector<std::string> resolve_searx_endpoints(const std::optional<std::string>& override_url);
std::vector<std::string> parse_endpoint_list(std::string_view text);
std::vector<std::string> rank_endpoints(const std::vector<std::string>& endpoints);
void mark_endpoint_success(const std::string& endpoint);
void mark_endpoint_failure(const std::string& endpoint, const std::string& message);
// A copy of ENDPOINT_HEALTH.
std::map<std::string, EndpointHealth> endpoint_health_snapshot();

}  // namespace discovery
