// The shared outbound clients and Tor detection. A local Tor SOCKS proxy is found once per
// process, when the state is completed (the configured port, else 9050 then 9150); nothing
// re-probes it later.
#include "transport/transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/settings.hpp"
#include "common/text.hpp"

namespace discovery {

std::optional<std::uint16_t> parse_tor_port(std::string_view text) {
  text = trim(text);
  // Just one plus is dropped, so "++9050" fails at the second one in the digit loop.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the value at 655359 or less before it is refused, so a long
    // digit string cannot overflow.
    if (value > 65535) return std::nullopt;
  }
  // Port 0 cannot be connected to, so it counts as unusable like any other bad value.
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Tests only that a TCP connection is accepted; no SOCKS handshake is made, so any listener on the
// port counts.
bool probe_local_port(std::uint16_t port, std::chrono::milliseconds limit) {
  // Non-blocking, so that connect returns at once and the wait is bounded by `limit` rather than
  // by the kernel's own time-out.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool connected = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    // Fixed once, before the loop, so a poll interrupted by a signal resumes with the time left
    // instead of a fresh limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      int error = 0;
      socklen_t len = sizeof error;
      // Writable means only that the attempt has ended; SO_ERROR tells a connection (0) from a
      // refusal.
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
      break;
    }
  }
  ::close(fd);
  return connected;
}

Result<TransportLayer> TransportLayer::create(const std::string& user_agent,
                                              const TransportOptions& options) {
  net::ClientConfig clearnet;
  clearnet.user_agent = user_agent;
  clearnet.timeout = options.clearnet_timeout;
  auto clearnet_client = net::HttpClient::create(std::move(clearnet));
  if (!clearnet_client) return std::unexpected(clearnet_client.error());

  std::optional<std::uint16_t> tor_port;
  std::vector<std::uint16_t> probe_list = options.default_ports;
  // Unset, not UTF-8 or not a port: the default ports are probed.
  if (const auto configured = environment_text(kTorPortVariable)) {
    if (auto port = parse_tor_port(*configured)) {
      // A configured port is kept whatever the probe says, so the Tor client is built even if
      // nothing listens there yet.
      tor_port = port;
      probe_list = {*port};
    }
  }
  // Tried in order, and the first to accept wins. Two silent default ports can hold up creation
  // for about 4 seconds at 2000 ms each.
  for (std::uint16_t port : probe_list) {
    if (probe_local_port(port, options.probe_timeout)) {
      tor_port = port;
      break;
    }
  }

  std::optional<net::HttpClient> tor_client;
  if (tor_port) {
    net::ClientConfig tor;
    tor.user_agent = user_agent;
    tor.timeout = options.tor_timeout;
    // The "h" in socks5h leaves host names to the proxy, so they are not resolved locally.
    tor.proxy = "socks5h://127.0.0.1:" + std::to_string(*tor_port);
    auto client = net::HttpClient::create(std::move(tor));
    // With a port chosen, failing to build the Tor client fails the whole creation, though the
    // clearnet client is ready.
    if (!client) return std::unexpected(client.error());
    tor_client = std::move(*client);
  }
  // Says that a Tor client exists, not that its port answered.
  const bool available = tor_client.has_value();
  return TransportLayer{std::move(*clearnet_client), std::move(tor_client), tor_port, available};
}

// Preferring Tor without a Tor client falls back to clearnet with no error; `route` is how the
// caller learns of it. The reference is to a member, so it must not outlive this layer.
const net::HttpClient& TransportLayer::select(bool prefer_tor, std::string* route) const {
  const bool use_tor = prefer_tor && tor_client.has_value();
  if (route != nullptr) *route = use_tor ? "tor" : "clearnet";
  return use_tor ? *tor_client : clearnet_client;
}

}  // namespace discovery
