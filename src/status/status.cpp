/*
 * Builds one report from two sources: the SearXNG endpoint health records, which it asks for
 * itself, and the state passed in, which it only reads. The resolved endpoint list decides which
 * rows exist, and the health records merely fill them in. Torrent providers keep the state's
 * order.
 */
#include "status/status.hpp"

#include <algorithm>

#include "common/version.hpp"
#include "providers/searx_pool.hpp"
#include "state.hpp"

namespace discovery {

SearchStatusSnapshot search_status(const DiscoveryState& state) {
  SearchStatusSnapshot snapshot;
  snapshot.plugin_version = std::string(kPluginVersion);

  const auto health = endpoint_health_snapshot();
  for (const auto& endpoint : resolve_searx_endpoints(std::nullopt)) {
    SearxEndpointStatus row;
    row.url = endpoint;
    // An endpoint without a health record still gets a row, with zero counts and no last error; a
    // record for an endpoint outside the resolved list is left out.
    if (auto it = health.find(endpoint); it != health.end()) {
      row.successes = it->second.successes;
      row.failures = it->second.failures;
      row.cooldown_until = it->second.cooldown_until;
      row.last_error = it->second.last_error;
    }
    snapshot.searxng_endpoints.push_back(std::move(row));
  }
  std::stable_sort(snapshot.searxng_endpoints.begin(), snapshot.searxng_endpoints.end(),
                   [](const auto& a, const auto& b) { return a.url < b.url; });

  snapshot.tor.available = state.transport.tor_available;
  snapshot.tor.port = state.transport.tor_port;
  snapshot.doh.primary = state.doh.primary_host();
  snapshot.doh.fallback = state.doh.fallback_host();
  // The state must already hold a cache here, since the pointer is dereferenced directly.
  snapshot.magnet_cache.entries = state.magnet_cache->size();
  snapshot.magnet_cache.ttl_hours = kMagnetTtlHours;

  for (const auto& provider : state.torrent_providers) {
    snapshot.torrent_providers.push_back(ProviderStatus{provider.id, provider.name,
                                                        !provider.clearnet_mirrors.empty(),
                                                        !provider.proxy_mirrors.empty(),
                                                        !provider.onion_mirrors.empty()});
  }
  return snapshot;
}

}  // namespace discovery
