#include "fetch/guard.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "common/text.hpp"

namespace discovery {
namespace {

// The Google Cloud metadata server's fully qualified name; the short "metadata" and the
// usual metadata addresses are on the list too, so that none of them is even looked up.
constexpr std::string_view kGoogleMetadataHost = "metadata.google.internal";
constexpr std::array<std::string_view, 7> kBlockedHostNames = {
    "localhost", "metadata", kGoogleMetadataHost, "0.0.0.0", "::1", "169.254.169.254",
    "100.100.100.200"};
constexpr std::string_view kLocalSuffix = ".local";

// A cloud metadata service lives at this one address inside the otherwise
// allowed shared address space 100.64.0.0/10.
constexpr std::array<unsigned char, 4> kMetadataV4 = {100, 100, 100, 200};

struct ParsedIp {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // the first four hold an IPv4 address
};

std::optional<ParsedIp> parse_ip(std::string_view text) {
  std::string s(text);
  // A zone index ("fe80::1%eth0") names an interface, not part of the address; without
  // dropping it a link-local address would not parse and so would slip through.
  if (auto pct = s.find('%'); pct != std::string::npos && s.find(':') != std::string::npos) {
    s.resize(pct);
  }
  ParsedIp ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

std::string format_ip(const ParsedIp& ip) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes.data(), buffer, sizeof buffer) == nullptr) {
    return {};
  }
  return buffer;
}

// The address as inet_ntop writes it, or the text unchanged when it is not an address.
std::string standard_form(std::string_view text) {
  auto ip = parse_ip(text);
  return ip ? format_ip(*ip) : std::string(text);
}

bool is_blocked_v4(const unsigned char* b) {
  if (b[0] == 10 || b[0] == 127) return true;
  if (b[0] == 172 && (b[1] & 0xf0) == 16) return true;
  if (b[0] == 192 && b[1] == 168) return true;
  if (b[0] == 169 && b[1] == 254) return true;
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return true;
  if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return true;
  if ((b[0] & 0xf0) == 224) return true;
  return std::memcmp(b, kMetadataV4.data(), 4) == 0;
}

bool is_blocked_v6(const unsigned char* b) {
  bool zero_head = true;  // the first 15 bytes
  for (int i = 0; i < 15; ++i) zero_head = zero_head && b[i] == 0;
  if (zero_head && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if (b[0] == 0xff) return true;                             // ff00::/8
  if ((b[0] & 0xfe) == 0xfc) return true;                    // fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;    // fe80::/10
  // ::ffff:a.b.c.d reaches the IPv4 address a.b.c.d, so it is judged as that address.
  bool mapped = b[10] == 0xff && b[11] == 0xff;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  return mapped && is_blocked_v4(b + 12);
}

bool is_blocked(const ParsedIp& ip) {
  return ip.v6 ? is_blocked_v6(ip.bytes.data()) : is_blocked_v4(ip.bytes.data());
}

Result<void> check_connect_address(const std::string& address) {
  auto ip = parse_ip(address);
  // Whatever the client connects to must be a plain address; anything else is refused
  // rather than trusted.
  if (!ip || is_blocked(*ip)) return fail("Blocked resolved address '" + standard_form(address) + "'");
  return {};
}

}  // namespace

Result<std::vector<std::string>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than one per socket type
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return fail(gai_strerror(rc));

  std::vector<std::string> addresses;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char buffer[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (ai->ai_family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6) {
      raw = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    }
    if (raw != nullptr && inet_ntop(ai->ai_family, raw, buffer, sizeof buffer) != nullptr) {
      addresses.emplace_back(buffer);
    }
  }
  freeaddrinfo(list);
  return addresses;
}

bool is_blocked_host_name(std::string_view host) {
  for (auto name : kBlockedHostNames) {
    if (host == name) return true;
  }
  return host.size() >= 6 && host.ends_with(kLocalSuffix);
}

bool is_blocked_ip(std::string_view address) {
  auto ip = parse_ip(address);
  return ip && is_blocked(*ip);
}

Result<Url> validate_public_fetch_url(std::string_view url, const GuardOptions& options) {
  auto parsed = parse_url(url);
  if (!parsed.url) return fail("Invalid URL: " + parsed.error);
  Url& target = *parsed.url;

  if (target.scheme != "http" && target.scheme != "https") {
    return fail("Unsupported URL scheme '" + target.scheme + "'");
  }
  if (!target.host || trim(*target.host).empty()) return fail("URL is missing host");

  const std::string host = to_lower_ascii(trim(*target.host));
  if (is_blocked_host_name(host)) return fail("Blocked host '" + host + "'");

  if (auto literal = parse_ip(host)) {
    if (is_blocked(*literal)) return fail("Blocked IP '" + format_ip(*literal) + "'");
    return std::move(target);
  }

  // The system resolver cannot know onion names; through Tor the proxy resolves them,
  // and a hidden service is never an address on this machine's networks.
  if (options.allow_onion_without_resolution && host.ends_with(".onion")) return std::move(target);

  const std::uint16_t port = target.port_or_known_default().value_or(80);
  const HostResolver& resolve = options.resolver ? options.resolver : HostResolver(system_resolve);
  auto addresses = resolve(host, port);
  if (!addresses) {
    return fail("Failed to resolve host '" + host + "': " + addresses.error().message);
  }
  for (const auto& address : *addresses) {
    if (is_blocked_ip(address)) {
      return fail("Blocked resolved address '" + standard_form(address) + "'");
    }
  }
  return std::move(target);
}

Result<net::Response> guarded_get(const net::HttpClient& client, const Url& url,
                                  std::size_t body_limit, const GuardOptions& options,
                                  const net::CancelToken& cancel) {
  net::Request request;
  request.url = url.href_without_fragment();  // fragments are never sent
  request.body_limit = body_limit;
  request.cancel = cancel;
  request.vet_redirect = [options](const Url& next) -> Result<void> {
    auto vetted = validate_public_fetch_url(next.href(), options);
    if (!vetted) return std::unexpected(vetted.error());
    return {};
  };
  // The guard resolved the name a moment ago; the connection resolves it again, and a
  // name that answers differently the second time must not reach a private address.
  request.vet_connect = check_connect_address;
  return client.get(request);
}

}  // namespace discovery
