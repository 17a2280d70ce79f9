// The HTTP client against a fake server on loopback: headers sent, redirects and their
// vetting, connect-time vetting, time-outs, cancellation and bounded bodies.
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "../support/fake_http_server.hpp"

namespace discovery::net {
namespace {

using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using namespace std::chrono_literals;

[[maybe_unused]] const int kProxyFree = (testing::clear_proxy_environment(), 0);

HttpClient make_client(std::chrono::milliseconds timeout = 5000ms, bool decode = false) {
  ClientConfig config;
  config.user_agent = "KovraDiscovery/0.3.0 test";
  config.timeout = timeout;
  config.decode_content = decode;
  auto client = HttpClient::create(config);
  EXPECT_TRUE(client.has_value());
  return *client;
}

Request get_request(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

std::string all_text(const Error& error) { return error.describe(); }

// The whole body: get() hands the response over before it is read.
std::string body_of(Response& response) {
  auto read = response.read_body();
  EXPECT_TRUE(read.has_value()) << all_text(read.error());
  return response.body;
}

// Clears the proxy variables for one test so the host's settings cannot leak in.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kNames) unsetenv(name);
  }
  ~ProxyEnvironment() {
    for (const char* name : kNames) unsetenv(name);
  }
  static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",   "ALL_PROXY",  "no_proxy",    "NO_PROXY",
                                           "REQUEST_METHOD"};
};

TEST(ReasonPhrase, StandardPhrasesWhateverTheServerWrote) {
  struct Case {
    int status;
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{{200, "200 OK"},
                                                   {404, "404 Not Found"},
                                                   {418, "418 I'm a teapot"},
                                                   {429, "429 Too Many Requests"},
                                                   {451, "451 Unavailable For Legal Reasons"},
                                                   {503, "503 Service Unavailable"},
                                                   {511, "511 Network Authentication Required"},
                                                   {599, "599"}}) {
    EXPECT_EQ(status_text(c.status), c.text);
  }

  FakeHttpServer server;
  FakeResponse odd = FakeResponse::text(404, "gone");
  odd.reason = "Nothing To See";
  server.on("/missing", odd);
  auto response = make_client().get(get_request(server.url("/missing")));
  ASSERT_TRUE(response.has_value()) << all_text(response.error());
  EXPECT_EQ(response->status, 404);
  EXPECT_FALSE(response->success());
  EXPECT_EQ(status_text(response->status), "404 Not Found");
}

TEST(HttpClient, SendsOnlyWhatTheModuleChose) {
  ProxyEnvironment env;
  FakeHttpServer server;
  server.on("/q", FakeResponse::text(200, "ok"));
  Request request = get_request(server.url("/q?keep=1"));
  request.query = {{"q", "a b&c=d"}, {"lang", "é"}};
  request.headers = {{"Accept-Language", "en-US"}};
  auto response = make_client().get(request);
  ASSERT_TRUE(response.has_value()) << all_text(response.error());
  EXPECT_EQ(body_of(*response), "ok");
  EXPECT_EQ(response->header("CONTENT-TYPE"), "text/plain");

  ASSERT_EQ(server.request_count(), 1u);
  const FakeRequest seen = server.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.query, "keep=1&q=a%20b%26c%3Dd&lang=%C3%A9");
  EXPECT_EQ(seen.header("User-Agent"), "KovraDiscovery/0.3.0 test");
  EXPECT_EQ(seen.header("Accept-Language"), "en-US");
  EXPECT_FALSE(seen.has_header("Accept-Encoding"));
  EXPECT_FALSE(seen.has_header("Accept"));

  // A per-request user agent replaces the client's.
  request.headers = {{"User-Agent", "Mozilla/5.0 test"}};
  ASSERT_TRUE(make_client().get(request).has_value());
  EXPECT_EQ(server.requests().at(1).header("user-agent"), "Mozilla/5.0 test");

  request.headers = {{"X-Evil", "a\r\nInjected: 1"}};
  EXPECT_FALSE(make_client().get(request).has_value());
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(HttpClient, DecodeContentDecodesGzipAndLimitsDecodedBytes) {
  static const char kGzip[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\x49\x4d\xce\x4f\x49\x4d\x51\x48\xca\x4f\xa9\x54"
      "\x48\x19\xe5\x8c\x72\x06\x8a\x03\x00\xc9\x2b\x9b\x20\x8a\x02\x00\x00";
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "decoded body ";

  FakeHttpServer server;
  FakeResponse gz;
  gz.body.assign(kGzip, sizeof kGzip - 1);
  gz.header("Content-Encoding", "gzip");
  server.on("/gz", gz);

  auto decoded = make_client(5000ms, true).get(get_request(server.url("/gz")));
  ASSERT_TRUE(decoded.has_value()) << all_text(decoded.error());
  EXPECT_EQ(body_of(*decoded), expected);
  EXPECT_TRUE(server.requests().at(0).has_header("Accept-Encoding"));

  Request limited = get_request(server.url("/gz"));
  limited.body_limit = 100;  // the 40 compressed bytes fit, the 650 decoded ones do not
  auto over = make_client(5000ms, true).get(limited);
  ASSERT_TRUE(over.has_value());
  ASSERT_TRUE(over->read_body().has_value());
  EXPECT_TRUE(over->body_exceeded);
  auto text = read_response_text_limited(std::move(*over), 100);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "Response exceeded 100 byte limit");

  auto raw = make_client().get(get_request(server.url("/gz")));
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(body_of(*raw).size(), sizeof kGzip - 1);
}

// /hop/N redirects to /hop/N-1 (relative), /hop/0 answers.
void add_hops(FakeHttpServer& server, int status = 302) {
  server.set_fallback([status](const FakeRequest& r) {
    if (!r.path.starts_with("/hop/")) return FakeResponse::text(404, "no");
    int n = std::atoi(r.path.c_str() + 5);
    if (n == 0) return FakeResponse::text(200, "arrived");
    return FakeResponse::redirect(status, std::to_string(n - 1));
  });
}

TEST(HttpClient, FollowsRedirectsUpToTheLimit) {
  FakeHttpServer server;
  add_hops(server);
  for (int status : {301, 302, 303, 307, 308}) {
    server.clear_requests();
    add_hops(server, status);
    auto response = make_client().get(get_request(server.url("/hop/2")));
    ASSERT_TRUE(response.has_value()) << status << " " << all_text(response.error());
    EXPECT_EQ(body_of(*response), "arrived");
    EXPECT_EQ(response->url, server.url("/hop/0"));
    EXPECT_EQ(server.request_count(), 3u);
  }

  auto ten = make_client().get(get_request(server.url("/hop/10")));
  ASSERT_TRUE(ten.has_value()) << all_text(ten.error());
  EXPECT_EQ(body_of(*ten), "arrived");

  server.clear_requests();
  auto eleven = make_client().get(get_request(server.url("/hop/11")));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_NE(all_text(eleven.error()).find("too many redirects"), std::string::npos);
  EXPECT_EQ(server.request_count(), 11u);  // the eleventh target is never requested

  // A redirect to another scheme is not followed into a local file.
  server.on("/file", FakeResponse::redirect(302, "file:///etc/passwd"));
  EXPECT_FALSE(make_client().get(get_request(server.url("/file"))).has_value());
}

TEST(HttpClient, RedirectTargetsOfEverySchemeAreVetted) {
  // The vetting hook judges every target, so its error (not a generic one) ends the
  // request; without a hook, targets outside http and https are still never followed.
  FakeHttpServer server;
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"file:///etc/passwd", "file"}, {"gopher://example.org/", "gopher"},
      {"ftp://example.org/x", "ftp"}, {"javascript:alert(1)", "javascript"}};
  for (const auto& [target, scheme] : targets) {
    server.on("/away", FakeResponse::redirect(302, target));
    Request request = get_request(server.url("/away"));
    std::vector<std::string> vetted;
    request.vet_redirect = [&](const Url& next) -> Result<void> {
      vetted.push_back(next.href());
      return fail("Unsupported URL scheme '" + next.scheme + "'");
    };
    auto response = make_client().get(request);
    ASSERT_FALSE(response.has_value()) << target;
    EXPECT_EQ(response.error().message, "Unsupported URL scheme '" + scheme + "'");
    EXPECT_EQ(vetted, std::vector<std::string>{target});

    request.vet_redirect = [](const Url&) -> Result<void> { return {}; };
    auto unvetted = make_client().get(request);
    ASSERT_FALSE(unvetted.has_value()) << target;
    EXPECT_EQ(unvetted.error().message, "error following redirect for url (" + server.url("/away") + ")");
  }
  EXPECT_EQ(server.request_count(), 2 * targets.size());
}

TEST(HttpClient, VetRedirectRefusalEndsTheRequestBeforeTheHop) {
  FakeHttpServer server;
  add_hops(server);
  std::vector<std::string> vetted;
  Request request = get_request(server.url("/hop/3"));
  request.vet_redirect = [&](const Url& target) -> Result<void> {
    vetted.push_back(target.pathname());
    if (target.pathname() == "/hop/1") return fail("Blocked host '127.0.0.1'");
    return {};
  };
  auto response = make_client().get(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "Blocked host '127.0.0.1'");
  EXPECT_TRUE(response.error().causes.empty());
  EXPECT_EQ(vetted, (std::vector<std::string>{"/hop/2", "/hop/1"}));
  EXPECT_EQ(server.request_count("/hop/1"), 0u);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(HttpClient, VetConnectSeesTheNumericAddressAndItsRefusalIsTheError) {
  ProxyEnvironment env;
  FakeHttpServer server;
  server.on("/", FakeResponse::text(200, "secret"));
  std::vector<std::string> seen;
  Request request = get_request(server.url("/"));
  request.vet_connect = [&](const std::string& address) -> Result<void> {
    seen.push_back(address);
    return fail("Blocked address '" + address + "'");
  };
  auto response = make_client().get(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "Blocked address '127.0.0.1'");
  EXPECT_TRUE(response.error().causes.empty());
  EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1"});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.connection_count(), 0u);

  request.vet_connect = [](const std::string&) -> Result<void> { return {}; };
  auto allowed = make_client().get(request);
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(body_of(*allowed), "secret");
}

TEST(HttpClient, EnvironmentProxyIsUsedAndSkipsConnectVetting) {
  ProxyEnvironment env;
  // The fake server plays the proxy: it receives the absolute URL as the target.
  FakeHttpServer proxy;
  proxy.set_fallback([](const FakeRequest& r) { return FakeResponse::text(200, "via proxy " + r.target); });
  setenv("http_proxy", proxy.base_url().c_str(), 1);
  FakeHttpServer closed;
  const std::string target = closed.url("/page");
  closed.stop();
  Request request = get_request(target);
  bool vetted = false;
  request.vet_connect = [&](const std::string&) -> Result<void> {
    vetted = true;
    return fail("vetted");
  };
  auto response = make_client().get(request);
  ASSERT_TRUE(response.has_value()) << all_text(response.error());
  EXPECT_EQ(body_of(*response), "via proxy " + target);
  EXPECT_FALSE(vetted);

  // NO_PROXY exempts the host: the client goes direct and vets the connection.
  setenv("NO_PROXY", "example.org, 127.0.0.0/8", 1);
  auto direct = make_client().get(request);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message, "vetted");
  EXPECT_TRUE(vetted);
  EXPECT_EQ(proxy.request_count(), 1u);
}

TEST(HttpClient, EffectiveProxyFollowsTheUsualVariables) {
  ProxyEnvironment env;
  auto url = [](const char* text) { return *parse_url_or_none(text); };
  ClientConfig plain;
  struct Case {
    std::vector<std::pair<const char*, const char*>> vars;
    const char* url;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, "http://a.example/", std::nullopt},
      {{{"http_proxy", "http://p:1"}}, "http://a.example/", "http://p:1"},
      {{{"http_proxy", "http://p:1"}}, "https://a.example/", std::nullopt},
      {{{"HTTPS_PROXY", "http://s:2"}}, "https://a.example/", "http://s:2"},
      {{{"ALL_PROXY", "socks5h://x:3"}}, "https://a.example/", "socks5h://x:3"},
      {{{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:1"}}, "http://a.example/", "http://low:1"},
      {{{"HTTP_PROXY", "http://up:1"}, {"REQUEST_METHOD", "GET"}}, "http://a.example/", std::nullopt},
      {{{"all_proxy", "http://p:1"}, {"no_proxy", "xample"}}, "http://a.example/", "http://p:1"},
      {{{"all_proxy", "http://p:1"}, {"no_proxy", "a.example"}}, "http://a.example/", std::nullopt},
      {{{"all_proxy", "http://p:1"}, {"no_proxy", "example"}}, "http://sub.example/", std::nullopt},
      {{{"all_proxy", "http://p:1"}, {"no_proxy", ".example"}}, "http://example/", std::nullopt},
      {{{"all_proxy", "http://p:1"}, {"NO_PROXY", "*"}}, "http://a.example/", std::nullopt},
      {{{"all_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}}, "http://10.1.2.3/", std::nullopt},
      {{{"all_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}}, "http://11.1.2.3/", "http://p:1"},
      {{{"all_proxy", "http://p:1"}, {"no_proxy", "::1"}}, "http://[::1]:8080/", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const char* name : ProxyEnvironment::kNames) unsetenv(name);
    for (const auto& [name, value] : c.vars) setenv(name, value, 1);
    EXPECT_EQ(effective_proxy(plain, url(c.url)), c.expected) << c.url;
  }
  // A client's own proxy ignores the environment, NO_PROXY included.
  ClientConfig tor;
  tor.proxy = "socks5h://127.0.0.1:9050";
  EXPECT_EQ(effective_proxy(tor, url("http://a.example/")), "socks5h://127.0.0.1:9050");

  tor.proxy = "not a proxy";
  EXPECT_FALSE(HttpClient::create(tor).has_value());
}

TEST(HttpClient, WholeRequestTimeOutSpansRedirects) {
  FakeHttpServer server;
  server.on("/hang", FakeResponse::hanging());
  server.set_fallback([](const FakeRequest& r) {
    FakeResponse slow = FakeResponse::redirect(302, "/slow" + std::to_string(r.path.size()));
    slow.delay = 150ms;
    return slow;
  });
  for (const char* path : {"/hang", "/slow"}) {
    const auto start = std::chrono::steady_clock::now();
    auto response = make_client(400ms).get(get_request(server.url(path)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response.has_value()) << path;
    EXPECT_EQ(response.error().message.rfind("error sending request for url (", 0), 0u);
    EXPECT_TRUE(response.error().message.ends_with("): timed out after 0.4 s")) << response.error().message;
    EXPECT_EQ(response.error().causes, std::vector<std::string>{"timed out after 0.4 s"});
    EXPECT_GE(elapsed, 350ms) << path;
    EXPECT_LT(elapsed, 1500ms) << path;
  }
}

TEST(HttpClient, CancelTokenStopsATransfer) {
  FakeHttpServer server;
  server.on("/hang", FakeResponse::hanging());
  Request request = get_request(server.url("/hang"));
  std::thread canceller([token = request.cancel] {
    std::this_thread::sleep_for(200ms);
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto response = make_client(10000ms).get(request);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().causes, std::vector<std::string>{"operation cancelled"});
  EXPECT_LT(elapsed, 2000ms);

  // An already cancelled token sends nothing.
  server.clear_requests();
  EXPECT_FALSE(make_client().get(request).has_value());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, BodyLimitStopsReading) {
  FakeHttpServer server;
  FakeResponse declared = FakeResponse::text(200, "tiny");
  declared.content_length = 2'000'000;  // the body never arrives; the header alone decides
  server.on("/declared", declared);
  server.on("/endless", FakeResponse::endless(std::string(4096, 'z')));
  server.on("/exact", FakeResponse::text(200, std::string(1000, 'e')));
  server.on("/over", FakeResponse::text(200, std::string(1001, 'e')));

  struct Case {
    const char* path;
    bool exceeded;
  };
  for (const Case& c : {Case{"/declared", true}, Case{"/endless", true}, Case{"/exact", false},
                        Case{"/over", true}}) {
    Request request = get_request(server.url(c.path));
    request.body_limit = 1000;
    auto response = make_client(3000ms).get(request);
    ASSERT_TRUE(response.has_value()) << c.path << ": " << all_text(response.error());
    ASSERT_TRUE(response->read_body().has_value()) << c.path;
    EXPECT_EQ(response->body_exceeded, c.exceeded) << c.path;
    EXPECT_LE(response->body.size(), 1000u) << c.path;
    auto text = read_response_text_limited(std::move(*response), 1000);
    if (c.exceeded) {
      ASSERT_FALSE(text.has_value()) << c.path;
      EXPECT_EQ(text.error().message, "Response exceeded 1000 byte limit");
    } else {
      ASSERT_TRUE(text.has_value()) << c.path;
      EXPECT_EQ(text->size(), 1000u);
    }
  }
}

TEST(HttpClient, StatusAndHeadersComeBeforeTheBody) {
  // The caller sees the status of an answer whose body stalls or is cut short at once;
  // only reading the body meets the failure, as a body error.
  FakeHttpServer server;
  server.on("/stalled", FakeResponse::stalled_body(404, "<html>half a page"));
  server.on("/cut", FakeResponse::cut_body(503, "short", 100));
  struct Case {
    const char* path;
    int status;
    const char* cause;  // of the body error; empty: whatever libcurl says
  };
  for (const Case& c : {Case{"/stalled", 404, "timed out after 1.5 s"}, Case{"/cut", 503, ""}}) {
    const auto start = std::chrono::steady_clock::now();
    auto response = make_client(1500ms).get(get_request(server.url(c.path)));
    ASSERT_TRUE(response.has_value()) << c.path << ": " << all_text(response.error());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << c.path;
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->header("content-type"), "text/plain") << c.path;

    auto body = read_response_text_limited(std::move(*response), kPageBodyLimit);
    ASSERT_FALSE(body.has_value()) << c.path;
    ASSERT_EQ(body.error().causes.size(), 1u) << c.path;
    EXPECT_EQ(body.error().message,
              "error reading response body from url (" + server.url(c.path) + "): " + body.error().causes[0]);
    if (*c.cause != '\0') EXPECT_EQ(body.error().causes[0], c.cause) << c.path;
  }
}

TEST(HttpClient, DroppingTheResponseAbortsTheTransfer) {
  FakeHttpServer server;
  server.on("/stalled", FakeResponse::stalled_body(200, "begun"));
  {
    auto response = make_client(10000ms).get(get_request(server.url("/stalled")));
    ASSERT_TRUE(response.has_value()) << all_text(response.error());
    EXPECT_EQ(server.abandoned_count(), 0u);
  }
  EXPECT_TRUE(server.wait_for_abandoned(1, 3000ms));
}

TEST(HttpClient, CancelTokenStopsABodyRead) {
  FakeHttpServer server;
  server.on("/stalled", FakeResponse::stalled_body(200, "begun"));
  Request request = get_request(server.url("/stalled"));
  auto response = make_client(10000ms).get(request);
  ASSERT_TRUE(response.has_value()) << all_text(response.error());
  std::thread canceller([token = request.cancel] {
    std::this_thread::sleep_for(100ms);
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto body = read_response_text_limited(std::move(*response), kPageBodyLimit);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().causes, std::vector<std::string>{"operation cancelled"});
  EXPECT_LT(elapsed, 3000ms);
}

TEST(ReadResponseTextLimited, DeclaredLengthAndLossyUtf8) {
  Response declared;
  declared.content_length = 11;
  declared.body = "short";
  EXPECT_EQ(read_response_text_limited(std::move(declared), 10).error().message,
            "Response exceeded 10 byte limit");

  Response bad;
  bad.body = "a\xff" "b\xe2\x82";
  EXPECT_EQ(read_response_text_limited(std::move(bad), 10).value(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// A listener on loopback that answers every connection at once with a line of plain text
// and closes it: what a TLS client meets at an address that does not speak TLS.
class PlainTextListener {
 public:
  PlainTextListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([fd = fd_] {
      for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0; ::close(client)) {
        constexpr std::string_view kLine = "HTTP/1.1 400 Bad Request\r\n\r\n";
        (void)!::write(client, kLine.data(), kLine.size());
      }
    });
  }
  ~PlainTextListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  PlainTextListener(const PlainTextListener&) = delete;
  PlainTextListener& operator=(const PlainTextListener&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A sending error names the address and, in its own message, what went wrong; the chain
// of causes written under it does not say the same again.
TEST(HttpClient, TransportFailuresNameTheUrlAndTheCause) {
  FakeHttpServer gone;
  const std::string closed = gone.url("/");
  const std::string closed_port = std::to_string(gone.port());
  gone.stop();  // nothing listens on the port any more
  PlainTextListener plain;
  const std::string tls = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  ClientConfig through_proxy;
  through_proxy.proxy = "socks5h://user:secret@127.0.0.1:" + closed_port;  // credentials are never shown
  struct Case {
    std::string url;
    ClientConfig config;
    std::string cause;  // the start of it where the rest is the TLS library's
  } cases[] = {
      {closed, ClientConfig{}, "connection refused"},
      {tls, ClientConfig{}, "TLS handshake failed: "},
      {"http://a.example/", through_proxy, "could not connect to proxy socks5h://127.0.0.1:" + closed_port + ": connection refused"},
  };
  for (auto& c : cases) {
    c.config.timeout = 5000ms;
    auto failed = HttpClient::create(c.config)->get(get_request(c.url));
    ASSERT_FALSE(failed.has_value()) << c.url;
    const Error& error = failed.error();
    ASSERT_EQ(error.causes.size(), 1u) << c.url;
    EXPECT_EQ(error.causes[0].rfind(c.cause, 0), 0u) << error.causes[0];
    EXPECT_EQ(error.message, "error sending request for url (" + c.url + "): " + error.causes[0]);
    EXPECT_EQ(error.describe(), error.message);
  }

  EXPECT_FALSE(make_client().get(get_request("ftp://127.0.0.1/x")).has_value());
  EXPECT_FALSE(make_client().get(get_request("not a url")).has_value());
}

}  // namespace
}  // namespace discovery::net
