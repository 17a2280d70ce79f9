// The public-URL guard: deny lists, blocked ranges, resolution and the connect-time check.
#include "fetch/guard.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace discovery {
namespace {

// Listed names match as a whole and only ".local" works as a suffix. So "x.local" and even a bare
// ".local" are blocked, "local" and "notlocal" pass for want of the dot, and "localhost.example"
// passes although it starts with a listed name.
TEST(GuardHostNames, DenyListAndLocalSuffix) {
  struct Case {
    const char* host;
    bool blocked;
  };
  const Case cases[] = {
      {"localhost", true},          {"metadata", true},
      {"metadata.google.internal", true}, {"0.0.0.0", true},
      {"::1", true},                {"169.254.169.254", true},
      {"100.100.100.200", true},    {"printer.local", true},
      {"x.local", true},            {".local", true},
      {"local", false},             {"notlocal", false},
      {"example.com", false},       {"localhost.example", false},
      {"metadata.google.internal.example", false}, {"local.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blocked_host_name(c.host), c.blocked) << c.host;
}

TEST(GuardAddresses, BlockedRangesV4AndV6) {
  struct Case {
    const char* address;
    bool blocked;
  };
  const Case cases[] = {
      // IPv4 ranges and their edges
      {"10.0.0.1", true}, {"10.255.255.255", true}, {"127.0.0.1", true}, {"127.255.0.9", true},
      {"172.16.0.1", true}, {"172.31.255.255", true}, {"172.15.255.255", false},
      {"172.32.0.1", false}, {"192.168.1.1", true}, {"192.169.0.1", false},
      {"169.254.169.254", true}, {"169.253.0.1", false}, {"0.0.0.0", true}, {"0.0.0.1", false},
      {"255.255.255.255", true}, {"255.255.255.254", false}, {"224.0.0.1", true},
      {"239.255.255.255", true}, {"240.0.0.1", false}, {"223.255.255.255", false},
      // the metadata address is blocked alone; the rest of 100.64.0.0/10 is not
      {"100.100.100.200", true}, {"100.100.100.199", false}, {"100.100.100.201", false},
      {"100.64.0.1", false}, {"8.8.8.8", false}, {"203.0.113.10", false},
      // IPv6
      {"::", true}, {"::1", true}, {"0:0:0:0:0:0:0:1", true}, {"::2", false},
      {"ff02::1", true}, {"ff00::", true}, {"fc00::1", true}, {"fdff:ffff::1", true},
      {"fbff::1", false}, {"fe80::1", true}, {"febf::1", true}, {"fec0::1", false},
      {"fe80::1%eth0", true}, {"2001:db8::1", false}, {"2606:4700::1111", false},
      // IPv4-mapped IPv6 is judged by the embedded address
      {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.5", true}, {"::ffff:100.100.100.200", true},
      {"::ffff:7f00:1", true}, {"::ffff:8.8.8.8", false},
      // not addresses
      {"example.com", false}, {"[::1]", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blocked_ip(c.address), c.blocked) << c.address;
}

// A resolver that records its calls and answers from a fixed table.
struct FakeResolver {
  // Being a Result, this can hold either an address list or a failed lookup. The default is a
  // successful lookup that found nothing.
  Result<std::vector<std::string>> answer = std::vector<std::string>{};
  std::vector<std::pair<std::string, std::uint16_t>> calls;

  GuardOptions options(bool onion = false) {
    GuardOptions o;
    // The callback captures this object by pointer, so the FakeResolver has to outlive the options
    // and stay where it is. It gives the same answer whatever the host and notes the call first,
    // so failed lookups are recorded too.
    o.resolver = [this](const std::string& host, std::uint16_t port) {
      calls.emplace_back(host, port);
      return answer;
    };
    o.allow_onion_without_resolution = onion;
    return o;
  }
};

// Each row checks the outcome and also how far the guard got. Rows without a host prove that the
// decision fell before any lookup; rows with one prove that exactly one lookup took place, with
// the lowercased name and the effective port, 80 or 443 by scheme unless the URL gives its own.
TEST(GuardValidate, MessagesAndResolution) {
  using Addresses = std::vector<std::string>;
  struct Case {
    std::string url;
    Result<Addresses> answer;
    std::string error;                 // empty: accepted
    std::optional<std::string> host;   // expected resolver host, none: no lookup
    // Compared only when host is set, so rows without a lookup leave it at zero.
    std::uint16_t port = 0;
  };
  // The failure text comes back at the end of the guard's own message, after "Failed to resolve
  // host '...': ".
  const Result<Addresses> unresolvable = fail("Name or service not known");
  const std::vector<Case> cases = {
      {"ftp://example.com/file", Addresses{}, "Unsupported URL scheme 'ftp'", {}},
      {"file:///etc/passwd", Addresses{}, "Unsupported URL scheme 'file'", {}},
      {"HTTP://EXAMPLE.COM/Path", Addresses{"93.184.216.34"}, "", "example.com", 80},
      {"https://example.com/", Addresses{"93.184.216.34"}, "", "example.com", 443},
      {"http://example.com:8443/", Addresses{}, "", "example.com", 8443},
      {"http://LocalHost:8080/", Addresses{}, "Blocked host 'localhost'", {}},
      {"http://printer.local/", Addresses{}, "Blocked host 'printer.local'", {}},
      {"http://metadata.google.internal/computeMetadata/v1/", Addresses{},
       "Blocked host 'metadata.google.internal'", {}},
      {"http://169.254.169.254/latest/", Addresses{}, "Blocked host '169.254.169.254'", {}},
      {"http://127.0.0.1/", Addresses{}, "Blocked IP '127.0.0.1'", {}},
      {"http://10.1.2.3:8080/", Addresses{}, "Blocked IP '10.1.2.3'", {}},
      {"http://172.31.255.255/", Addresses{}, "Blocked IP '172.31.255.255'", {}},
      {"http://0x7f.1/", Addresses{}, "Blocked IP '127.0.0.1'", {}},  // parser normalises
      {"http://172.32.0.1/", Addresses{}, "", {}},
      {"http://100.64.0.1/", Addresses{}, "", {}},
      // bracketed IPv6 is not an address literal for the guard and cannot be resolved
      {"http://[::1]/", unresolvable, "Failed to resolve host '[::1]': Name or service not known",
       "[::1]", 80},
      {"http://nowhere.example/", unresolvable,
       "Failed to resolve host 'nowhere.example': Name or service not known", "nowhere.example", 80},
      {"http://mixed.example/", Addresses{"203.0.113.10", "10.0.0.7"},
       "Blocked resolved address '10.0.0.7'", "mixed.example", 80},
      {"http://mixed.example/", Addresses{"192.168.0.9", "203.0.113.10"},
       "Blocked resolved address '192.168.0.9'", "mixed.example", 80},
      {"http://mapped.example/", Addresses{"::ffff:127.0.0.1"},
       "Blocked resolved address '::ffff:127.0.0.1'", "mapped.example", 80},
      {"http://alibaba.example/", Addresses{"100.100.100.200"},
       "Blocked resolved address '100.100.100.200'", "alibaba.example", 80},
      {"http://v6.example/", Addresses{"2001:db8::1", "0:0:0:0:0:0:0:1"},
       "Blocked resolved address '::1'", "v6.example", 80},
      {"http://empty.example/", Addresses{}, "", "empty.example", 80},
      // without a Tor client an onion name goes to the system resolver like any other
      {"http://abcdefgh.onion/", unresolvable,
       "Failed to resolve host 'abcdefgh.onion': Name or service not known", "abcdefgh.onion", 80},
  };
  for (const auto& c : cases) {
    // A new resolver for each row keeps the call count limited to this URL.
    FakeResolver resolver;
    resolver.answer = c.answer;
    auto result = validate_public_fetch_url(c.url, resolver.options());
    if (c.error.empty()) {
      // The ASSERT forms have to come before the result is read: they leave the test at once, so
      // neither the value nor the error is taken from a Result that holds the other.
      ASSERT_TRUE(result) << c.url << ": " << result.error().message;
      EXPECT_TRUE(result->scheme == "http" || result->scheme == "https") << c.url;
    } else {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error().message, c.error) << c.url;
    }
    if (c.host) {
      ASSERT_EQ(resolver.calls.size(), 1u) << c.url;
      EXPECT_EQ(resolver.calls[0].first, *c.host) << c.url;
      EXPECT_EQ(resolver.calls[0].second, c.port) << c.url;
    } else {
      EXPECT_TRUE(resolver.calls.empty()) << c.url;
    }
  }
}

// Traced through: the outer spaces are trimmed, scheme and host are lowercased, 443 is dropped as
// the default port of https, "/a/../b" collapses to "/b", and the query and fragment stay.
TEST(GuardValidate, AcceptedUrlIsNormalised) {
  FakeResolver resolver;
  auto url = validate_public_fetch_url("  HTTPS://Example.COM:443/a/../b?q#f ", resolver.options());
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->href(), "https://example.com/b?q#f");
}

TEST(GuardValidate, UnparsableInputNamesTheParserError) {
  for (const char* input : {"http://", "not a url", "http://exa mple.com/"}) {
    FakeResolver resolver;
    auto result = validate_public_fetch_url(input, resolver.options());
    ASSERT_FALSE(result) << input;
    // The expected text is taken from the parser at run time, so rewording a parser error does not
    // break this test; only the "Invalid URL: " prefix is fixed here.
    const auto parsed = parse_url(input);
    ASSERT_FALSE(parsed.url) << input;
    EXPECT_EQ(result.error().message, "Invalid URL: " + parsed.error) << input;
    EXPECT_TRUE(resolver.calls.empty());
  }
}

TEST(GuardValidate, OnionNamesSkipResolutionOnlyWithTor) {
  FakeResolver resolver;
  // A failing answer makes a stray lookup show twice, as a refused URL and as a recorded call.
  resolver.answer = fail("must not be asked");
  auto onion = validate_public_fetch_url("http://abcdefgh.onion/page", resolver.options(true));
  ASSERT_TRUE(onion) << onion.error().message;
  EXPECT_TRUE(resolver.calls.empty());

  // The exemption covers onion names only; other names and literals are checked as usual.
  resolver.answer = std::vector<std::string>{"127.0.0.1"};
  // Here "onion" is the first label and not the last, so the name is resolved and its loopback
  // answer refused.
  auto other = validate_public_fetch_url("http://onion.example/", resolver.options(true));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "Blocked resolved address '127.0.0.1'");
  // The ".onion" stands in the path only; the host is an address literal and is refused as such.
  auto literal = validate_public_fetch_url("http://10.0.0.5/x.onion", resolver.options(true));
  ASSERT_FALSE(literal);
  EXPECT_EQ(literal.error().message, "Blocked IP '10.0.0.5'");
}

TEST(GuardResolve, SystemResolverReadsHostsFile) {
  // localhost comes from the hosts file; no name server is asked.
  auto addresses = system_resolve("localhost", 80);
  ASSERT_TRUE(addresses) << addresses.error().message;
  bool loopback = false;
  // Either family is accepted, since which loopback addresses come back depends on the machine's
  // setup.
  for (const auto& a : *addresses) loopback = loopback || a == "127.0.0.1" || a == "::1";
  EXPECT_TRUE(loopback);
}

// A listener on 127.0.0.1 that counts the bytes anybody sends it.
class Listener {
 public:
  // The port is left at zero so that the kernel picks a free one, which getsockname then reads
  // back. The thread starts last, once the socket listens and port_ is set.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        // Waiting with a timeout instead of blocking in accept lets the loop look at stop_ again
        // at least every 50 ms, which bounds how long the destructor waits.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0) continue;
        char buffer[4096];
        pollfd q{conn, POLLIN, 0};
        // A connection is dropped after 200 ms of silence, or as soon as recv reports the peer's
        // close or an error.
        while (!stop_ && poll(&q, 1, 200) > 0) {
          ssize_t n = recv(conn, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          received_ += static_cast<std::size_t>(n);
        }
        close(conn);
      }
    });
  }
  // The order matters: the thread is told to stop and joined before the descriptor is closed, so
  // it never polls a closed or reused number. Destroying a thread that is still joinable would end
  // the process.
  ~Listener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::size_t received() const { return received_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // Atomic because the test reads the count while the thread may still be adding to it.
  std::atomic<std::size_t> received_{0};
  std::thread thread_;
};

TEST(GuardedGet, RefusesPrivateAddressAtConnectTime) {
  // The URL never passed the guard (as after a name answered differently the second
  // time): the connection itself must still refuse the private address, sending nothing.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  Listener listener;
  net::ClientConfig config;
  config.user_agent = "guard-test";
  auto client = net::HttpClient::create(config);
  ASSERT_TRUE(client) << client.error().message;
  // The URL uses the listener's real port, so without the check the connection would succeed and
  // the request would arrive.
  auto url = parse_url("http://127.0.0.1:" + std::to_string(listener.port()) + "/secret");
  ASSERT_TRUE(url.url);
  auto response = guarded_get(*client, *url.url, net::kNoBodyLimit);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "Blocked resolved address '127.0.0.1'");
  // Gives the listener time to accept and read whatever was sent; without the pause a zero could
  // just mean that the count was read too early. Only bytes are counted, so a connection opened
  // and closed in silence would not show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(listener.received(), 0u);
}

}  // namespace
}  // namespace discovery
