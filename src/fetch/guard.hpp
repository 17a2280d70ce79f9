#pragma once
// The public-URL guard: every page fetched on behalf of a caller-supplied address passes
// it first, so the program cannot be turned against the machine itself, the local
// network or cloud metadata services.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/url.hpp"
#include "net/http.hpp"

namespace discovery {

// Resolves a host name for a port; addresses in standard textual form, in resolver order.
using HostResolver =
    std::function<Result<std::vector<std::string>>(const std::string& host, std::uint16_t port)>;

// The operating system's resolver (getaddrinfo).
Result<std::vector<std::string>> system_resolve(const std::string& host, std::uint16_t port);

bool is_blocked_host_name(std::string_view host);  // host already trimmed and lower-cased
bool is_blocked_ip(std::string_view address);      // IPv4 or IPv6 text; false when not an address

struct GuardOptions {
  HostResolver resolver = system_resolve;
  // With a Tor client in use, onion names skip local resolution (it cannot succeed).
  bool allow_onion_without_resolution = false;
};

Result<Url> validate_public_fetch_url(std::string_view url, const GuardOptions& options = {});

// GET of a URL that already passed the guard: every redirect target passes the guard
// before it is requested, and the address actually connected to is vetted again.
Result<net::Response> guarded_get(const net::HttpClient& client, const Url& url,
                                  std::size_t body_limit, const GuardOptions& options = {},
                                  const net::CancelToken& cancel = {});

}  // namespace discovery
