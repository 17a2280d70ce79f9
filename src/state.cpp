/*
 * Builds the shared state in two steps: the first loads the settings and opens the cache, the
 * second adds the clients and the catalogue on demand. The builder keeps ownership, and later
 * calls return the same pointer.
 */
#include "state.hpp"

#include "common/version.hpp"

namespace discovery {

Result<StateBuilder> StateBuilder::start() {
  auto settings = Settings::from_environment();
  if (!settings) return std::unexpected(settings.error());

  auto cache = MagnetCache::create(default_data_dir());
  if (!cache) return std::unexpected(cache.error());
  return StateBuilder(Started{std::move(*settings), std::move(*cache)});
}

Result<const DiscoveryState*> StateBuilder::state() {
  if (state_) return state_.get();

  // Transport layer, DoH client, then the catalogue, strictly in that order.
  const std::string user_agent = module_user_agent("transport");
  auto transport = TransportLayer::create(user_agent);
  if (!transport) return std::unexpected(transport.error());

  Settings& settings = started_->settings;
  auto doh = DohResolver::create(user_agent, settings.doh_primary, settings.doh_fallback);
  if (!doh) return std::unexpected(doh.error());

  // Reads the settings, so it has to come before they are moved into the state.
  auto providers = bundled_providers(settings);
  // Nothing leaves `started_` until both clients exist, so after a failed call the next one can
  // try again.
  state_ = std::make_unique<DiscoveryState>(DiscoveryState{std::move(settings), std::move(*transport),
                                                           std::move(*doh), std::move(started_->magnet_cache),
                                                           std::move(providers)});
  started_.reset();
  return state_.get();
}

}  // namespace discovery
