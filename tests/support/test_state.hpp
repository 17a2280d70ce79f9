#pragma once
// A shared state for tests of the tool server: no Tor, DoH pointed at a closed loopback
// port and the magnet cache in a temporary directory, so building it touches neither the
// network nor the home directory.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "state.hpp"

namespace discovery::testing {

inline std::shared_ptr<DiscoveryState> make_test_state() {
  const auto dir = std::filesystem::temp_directory_path() / ("kovra-mcp-test-" + std::to_string(::getpid()));
  auto client = net::HttpClient::create(net::ClientConfig{.user_agent = "test"});
  if (!client) throw std::runtime_error(client.error().message);
  auto doh = DohResolver::create("test", "http://127.0.0.1:9/dns-query", "http://127.0.0.1:9/dns-query");
  if (!doh) throw std::runtime_error(doh.error().message);
  auto cache = MagnetCache::create(dir);
  if (!cache) throw std::runtime_error(cache.error().message);
  std::filesystem::remove_all(dir);  // the tests never store a magnet link
  return std::make_shared<DiscoveryState>(
      DiscoveryState{Settings{}, TransportLayer{std::move(*client), std::nullopt, std::nullopt, false},
                     std::move(*doh), std::move(*cache), {}});
}

}  // namespace discovery::testing
