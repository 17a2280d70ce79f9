#pragma once
// The mirror pass of the torrent search: walk the catalogue, try each index's mirrors
// in route order until one answers with results.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "magnet/magnet_cache.hpp"
#include "common/error.hpp"
#include "net/cancel.hpp"
#include "torrent/catalog.hpp"
#include "torrent/result_pages.hpp"
#include "transport/transport.hpp"

namespace discovery {


inline constexpr std::size_t kMirrorProviderBudget = 4;  // entries searched without a filter
inline constexpr std::size_t kMirrorResultThreshold = 20;

// Addresses of a host name; used only to label a direct route "clearnet-doh".
using HostLookup =
    std::function<Result<std::vector<std::string>>(std::string_view host, const net::CancelToken& cancel)>;

struct MirrorSearchContext {
  const TransportLayer* transport = nullptr;  // must be set
  HostLookup resolve_host;                    // empty: every direct mirror is "clearnet"
  MagnetCache* magnet_cache = nullptr;        // optional
  DetailPageGet detail_get;                   // empty: the guarded GET
  std::chrono::milliseconds provider_timeout{5000};  // per catalogue entry, everything included
};


// Onion mirrors (only with use_tor and Tor available), proxies, then direct mirrors,
// each looked up through DoH, one after the other.
std::vector<ProviderRoute> build_provider_routes(const TorrentProvider& provider, const MirrorSearchContext& context,
                                                 bool use_tor, const net::CancelToken& cancel = {});

// One route: YTS through its JSON API, every other style through its HTML page.
Result<std::vector<MirrorTorrentResult>> fetch_provider_results(std::string_view query, const ProviderRoute& route,
                                                                const TorrentProvider& provider,
                                                                const MirrorSearchContext& context,
                                                                std::size_t max_results, bool with_magnets,
                                                                const net::CancelToken& cancel = {});

// The first route with results wins; otherwise the last route error, or
// "provider <id> returned no results".
Result<std::vector<MirrorTorrentResult>> search_single_provider(const TorrentProvider& provider,
                                                                const MirrorSearchContext& context,
                                                                std::string_view query, std::size_t max_results,
                                                                bool use_tor, bool with_magnets,
                                                                const net::CancelToken& cancel = {});

// Entries in catalogue order (the first four without a filter; those whose id or name
// is in the filter otherwise), each under the context's per-entry time-out, until
// min(max_results, 20) results are collected.
Result<std::vector<MirrorTorrentResult>> search_mirror_catalog(
    const std::vector<TorrentProvider>& catalog, const MirrorSearchContext& context, std::string_view query,
    std::size_t max_results, const std::optional<std::vector<std::string>>& filter, bool use_tor,
    bool with_magnets, const net::CancelToken& cancel = {});

}  // namespace discovery
