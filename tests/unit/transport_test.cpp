// Tor detection and the shared clients: port parsing, loopback probes, probe order, and a
// request through a real SOCKS5 proxy (microsocks) on loopback.
#include "transport/transport.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/fake_http_server.hpp"
#include "common/version.hpp"

extern char** environ;

namespace discovery {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;
using namespace std::chrono_literals;

[[maybe_unused]] const int kProxyFree = (testing::clear_proxy_environment(), 0);

// A loopback port with nothing listening on it (bound once, then released).
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Sets or clears KOVRA_TOR_SOCKS_PORT for one scope.
class TorPortVariable {
 public:
  explicit TorPortVariable(const char* value) {
    if (value) {
      ::setenv(kTorPortVariable.data(), value, 1);
    } else {
      ::unsetenv(kTorPortVariable.data());
    }
  }
  ~TorPortVariable() { ::unsetenv(kTorPortVariable.data()); }
};

TransportOptions fast_options(std::vector<std::uint16_t> ports) {
  TransportOptions options;
  options.probe_timeout = 300ms;
  options.default_ports = std::move(ports);
  return options;
}

TEST(ParseTorPort, AcceptsTrimmedDecimalPortsOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"9150", 9150},
           {" 9150 ", 9150},
           {"\t9150\n", 9150},
           {"\xC2\xA0" "9150\xE3\x80\x80", 9150},  // no-break space, ideographic space
           {"+9050", 9050},
           {"009050", 9050},
           {"65535", 65535},
           {"-1", std::nullopt},
           {"abc", std::nullopt},
           {"70000", std::nullopt},
           {"65536", std::nullopt},
           {"", std::nullopt},
           {"   ", std::nullopt},
           {"+", std::nullopt},
           {"++9050", std::nullopt},
           {"+ 9050", std::nullopt},
           {"90 50", std::nullopt},
           {"9050x", std::nullopt},
           {"0", std::nullopt},
           {"99999999999999999999", std::nullopt}}) {
    EXPECT_EQ(parse_tor_port(c.text), c.port) << "'" << c.text << "'";
  }
}

TEST(ProbeLocalPort, ListenerRefusalAndStalledHandshake) {
  FakeHttpServer listener;
  EXPECT_TRUE(probe_local_port(listener.port(), 1000ms));
  EXPECT_FALSE(probe_local_port(closed_port(), 1000ms));

  // A listener whose accept queue is full drops new handshakes: the probe must give up
  // at its limit instead of waiting for the kernel's own connect time-out.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {  // fill the queue; later ones stall and are abandoned
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_local_port(port, 300ms));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 1500ms);
  for (int c : fillers) ::close(c);
  ::close(fd);
}

TEST(TransportLayer, ProbesDefaultPortsInOrderAndStopsAtTheFirst) {
  TorPortVariable unset(nullptr);
  FakeHttpServer first;
  FakeHttpServer second;
  const std::uint16_t nothing = closed_port();

  auto layer = TransportLayer::create("UA", fast_options({nothing, second.port(), first.port()}));
  ASSERT_TRUE(layer.has_value());
  EXPECT_EQ(layer->tor_port, second.port());
  EXPECT_TRUE(layer->tor_available);
  ASSERT_TRUE(layer->tor_client.has_value());
  EXPECT_EQ(layer->tor_client->config().proxy, "socks5h://127.0.0.1:" + std::to_string(second.port()));
  EXPECT_EQ(layer->tor_client->config().timeout, 45000ms);
  EXPECT_EQ(layer->clearnet_client.config().timeout, 15000ms);
  EXPECT_FALSE(layer->clearnet_client.config().proxy.has_value());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(second.connection_count(), 1u);
  EXPECT_EQ(first.connection_count(), 0u);  // never probed

  std::string route;
  EXPECT_EQ(&layer->select(true, &route), &*layer->tor_client);
  EXPECT_EQ(route, "tor");
  EXPECT_EQ(&layer->select(false, &route), &layer->clearnet_client);
  EXPECT_EQ(route, "clearnet");
}

TEST(TransportLayer, NothingListeningMeansNoTorClient) {
  // A value that is not UTF-8 counts as absent, even around the digits of a port.
  for (const char* value : {static_cast<const char*>(nullptr), "abc", "-1", "70000", "", "9150\xff", "\x85" "9150"}) {
    TorPortVariable variable(value);
    auto layer = TransportLayer::create("UA", fast_options({closed_port(), closed_port()}));
    ASSERT_TRUE(layer.has_value());
    EXPECT_FALSE(layer->tor_port.has_value()) << (value ? value : "(unset)");
    EXPECT_FALSE(layer->tor_available);
    EXPECT_FALSE(layer->tor_client.has_value());
    std::string route;
    EXPECT_EQ(&layer->select(true, &route), &layer->clearnet_client);
    EXPECT_EQ(route, "clearnet");
  }
}

TEST(TransportLayer, ConfiguredPortIsUsedEvenWhenNothingAnswers) {
  FakeHttpServer default_listener;  // would be found if the default ports were probed
  const std::string port = std::to_string(closed_port());
  TorPortVariable variable((" +" + port + " ").c_str());
  const auto start = std::chrono::steady_clock::now();
  auto layer = TransportLayer::create("UA", fast_options({default_listener.port()}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  ASSERT_TRUE(layer.has_value());
  EXPECT_EQ(layer->tor_port, static_cast<std::uint16_t>(std::stoi(port)));
  EXPECT_TRUE(layer->tor_available);
  EXPECT_EQ(layer->tor_client->config().proxy, "socks5h://127.0.0.1:" + port);
  EXPECT_EQ(default_listener.connection_count(), 0u);
}

// microsocks on an ephemeral loopback port, stopped (by its own pid) when the test ends.
class Microsocks {
 public:
  Microsocks() : port_(closed_port()) {
    const std::string port = std::to_string(port_);
    const char* argv[] = {"microsocks", "-i", "127.0.0.1", "-p", port.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;  // it reports every client on its output
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        ::posix_spawnp(&pid_, "microsocks", &quiet, nullptr, const_cast<char* const*>(argv), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 100 && !probe_local_port(port_, 100ms); ++i) std::this_thread::sleep_for(20ms);
  }
  ~Microsocks() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] bool running() const { return pid_ > 0 && probe_local_port(port_, 500ms); }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

TEST(TransportLayer, TorClientGoesThroughTheSocksProxy) {
  Microsocks socks;
  ASSERT_TRUE(socks.running()) << "microsocks could not be started";
  FakeHttpServer server;
  server.on("/hello", FakeResponse::text(200, "through socks"));

  TorPortVariable variable(std::to_string(socks.port()).c_str());
  auto layer = TransportLayer::create(module_user_agent("transport"), fast_options({}));
  ASSERT_TRUE(layer.has_value());
  ASSERT_TRUE(layer->tor_client.has_value());

  net::Request request;
  request.url = server.url("/hello");
  bool vetted = false;  // the socket goes to the proxy, not the target: nothing to vet
  request.vet_connect = [&](const std::string&) -> Result<void> {
    vetted = true;
    return fail("vetted");
  };
  auto response = layer->tor_client->get(request);
  ASSERT_TRUE(response.has_value()) << response.error().describe();
  ASSERT_TRUE(response->read_body().has_value());
  EXPECT_EQ(response->body, "through socks");
  EXPECT_FALSE(vetted);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "KovraDiscovery/0.3.0 transport");

  // The clearnet client goes direct: the connection is vetted.
  auto direct = layer->clearnet_client.get(request);
  ASSERT_FALSE(direct.has_value());
  EXPECT_TRUE(vetted);
}

}  // namespace
}  // namespace discovery
