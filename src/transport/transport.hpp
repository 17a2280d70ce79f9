#pragma once
// The shared outbound clients: a direct ("clearnet") client that always exists and a
// Tor client through the local SOCKS proxy, present when a port was configured or found.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "net/http.hpp"

namespace discovery {

inline constexpr std::string_view kTorPortVariable = "KOVRA_TOR_SOCKS_PORT";

struct TransportOptions {
  std::chrono::milliseconds probe_timeout{2000};
  std::vector<std::uint16_t> default_ports{9050, 9150};
  std::chrono::milliseconds clearnet_timeout{15000};
  std::chrono::milliseconds tor_timeout{45000};
};

struct TransportLayer {
  net::HttpClient clearnet_client;
  std::optional<net::HttpClient> tor_client;
  std::optional<std::uint16_t> tor_port;
  bool tor_available = false;

  // Reads KOVRA_TOR_SOCKS_PORT, probes 127.0.0.1 and builds the clients.
  static Result<TransportLayer> create(const std::string& user_agent,
                                       const TransportOptions& options = {});

  // The Tor client when Tor is preferred and present, else the clearnet client;
  // `route` receives "tor" or "clearnet".
  [[nodiscard]] const net::HttpClient& select(bool prefer_tor, std::string* route = nullptr) const;
};

// "9150", " 9150 ", "+9050" -> port; anything else (sign, spaces inside, > 65535) -> none.
std::optional<std::uint16_t> parse_tor_port(std::string_view text);

// Whether something accepts a TCP connection on 127.0.0.1:port within the limit.
bool probe_local_port(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace discovery
