#pragma once
// The shared state every operation reads: built once per process at start-up.
#include <memory>
#include <optional>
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
};

// Start-up in two steps. `start` does at once what a command can notice: it reads and
// checks the endpoint settings, then sets up the data directory and the magnet cache
// (either failing ends start-up; the cache file is cleaned). `state` completes the state
// the first time an operation needs it: the shared clients with the Tor probe, the DoH
// client and the catalogue, which change nothing outside the process and fail only on a
// proxy address the program makes itself. So `manifest` never pays for them, and the tool
// server only at its first tool call.
class StateBuilder {
 public:
  static Result<StateBuilder> start();

  // The whole state, completed on the first call; from one thread at a time.
  Result<const DiscoveryState*> state();

 private:
  struct Started {
    Settings settings;
    std::unique_ptr<MagnetCache> magnet_cache;
  };
  explicit StateBuilder(Started started) : started_(std::move(started)) {}

  std::optional<Started> started_;  // until the state is complete
  std::unique_ptr<DiscoveryState> state_;
};

}  // namespace discovery
