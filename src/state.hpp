#pragma once
// The shared state every operation reads: built once per process at start-up.
#include <memory>
#include <vector>

#include "magnet/magnet_cache.hpp"
#include "common/error.hpp"
#include "common/settings.hpp"
#include "doh/doh.hpp"
#include "torrent/catalog.hpp"
#include "transport/transport.hpp"

namespace discovery {

struct DiscoveryState {
  Settings settings;  // service addresses
  TransportLayer transport;
  DohResolver doh;
  std::unique_ptr<MagnetCache> magnet_cache;
  std::vector<TorrentProvider> torrent_providers;

  // Settings, transport layer, DoH client, data directory and magnet cache, then the
  // catalogue, strictly in that order.
  static Result<std::shared_ptr<DiscoveryState>> create();
};

}  // namespace discovery
