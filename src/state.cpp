#include "state.hpp"

#include "common/version.hpp"

namespace discovery {

Result<std::shared_ptr<DiscoveryState>> DiscoveryState::create() {
  auto settings = Settings::from_environment();
  if (!settings) return std::unexpected(settings.error());

  const std::string user_agent = module_user_agent("transport");
  auto transport = TransportLayer::create(user_agent);
  if (!transport) return std::unexpected(transport.error());

  auto doh = DohResolver::create(user_agent, settings->doh_primary, settings->doh_fallback);
  if (!doh) return std::unexpected(doh.error());

  auto cache = MagnetCache::create(default_data_dir());
  if (!cache) return std::unexpected(cache.error());

  auto providers = bundled_providers(*settings);
  return std::make_shared<DiscoveryState>(DiscoveryState{std::move(*settings), std::move(*transport),
                                                         std::move(*doh), std::move(*cache),
                                                         std::move(providers)});
}

}  // namespace discovery
