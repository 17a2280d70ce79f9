/*
 * Plain value types that search_status fills and returns by value, so later changes to the state
 * do not show in a report already taken.
 */
#pragma once
// A snapshot of the search machinery, made without any network traffic.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace discovery {

struct DiscoveryState;

struct TorStatus {
  bool available = false;
  std::optional<std::uint16_t> port;
  // Keeps this default in the report, because search_status sets only the two fields above.
  std::string mode = "auto-fallback";
};
struct DohStatus {
  std::string primary;
  std::string fallback;
};
struct MagnetCacheStatus {
  std::uint64_t entries = 0;
  std::uint64_t ttl_hours = 72;
};
struct SearxEndpointStatus {
  std::string url;
  std::uint32_t successes = 0;
  std::uint32_t failures = 0;
  std::uint64_t cooldown_until = 0;
  std::optional<std::string> last_error;
};
struct ProviderStatus {
  std::string id;
  std::string name;
  // True when the provider lists at least one clearnet mirror, whether or not it answers; the next
  // two flags work likewise.
  bool supports_clearnet = false;
  bool supports_proxy = false;
  bool supports_onion = false;
};
struct SearchStatusSnapshot {
  std::string plugin_version;
  TorStatus tor;
  DohStatus doh;
  MagnetCacheStatus magnet_cache;
  std::vector<SearxEndpointStatus> searxng_endpoints;
  std::vector<ProviderStatus> torrent_providers;
};

SearchStatusSnapshot search_status(const DiscoveryState& state);

}  // namespace discovery
