// Ahmia: the result-page parser and the choice between the clearnet and onion endpoints.
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/fake_http_server.hpp"
#include "common/version.hpp"
#include "providers/ahmia.hpp"
#include "providers/providers.hpp"
#include "../support/fixture.hpp"

namespace discovery::providers {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

constexpr std::string_view kEndpoint = "https://ahmia.example/search/";

std::string fixture(const std::string& name) { return testing::read_fixture("ahmia/" + name); }

using testing::cancelled_token;

TEST(AhmiaParser, ReadsMarkedResultsAndTheAddressesTheyRedirectTo) {
  const auto results = ahmia::parse_results(fixture("results.html"), 10, kEndpoint, "clearnet");
  // Read from the page: four li.result elements, one without a link; the navigation list
  // items are no results on a page that marks its results.
  ASSERT_EQ(results.size(), 3u);

  // Ahmia's redirect link gives the onion address it redirects to.
  const SearchResult& market = results[0];
  EXPECT_EQ(market.title, "Market Index Page");
  EXPECT_EQ(market.url, "http://marketxyzabc.onion/");
  EXPECT_EQ(market.source_domain, "marketxyzabc.onion");
  EXPECT_EQ(market.content,
            "Market Index Page Welcome to the market index. Listings updated daily. http://marketxyzabc.onion/ - "
            "Last seen: 2 days ago");
  EXPECT_EQ(market.engine, "ahmia");
  EXPECT_EQ(market.provider, "ahmia");
  EXPECT_EQ(market.via, "clearnet");
  EXPECT_EQ(market.endpoint, std::string(kEndpoint));

  EXPECT_EQ(results[1].url, "http://forumqrstuv.onion/");
  EXPECT_EQ(results[1].title, "Forum Market Board");
  EXPECT_EQ(results[2].url, "https://ahmia.example/search?x=1");  // query-only href

  const auto capped = ahmia::parse_results(fixture("results.html"), 2, kEndpoint, "tor");
  ASSERT_EQ(capped.size(), 2u);
  EXPECT_EQ(capped[1].via, "tor");
}

TEST(AhmiaParser, ListItemsCountOnAPageThatMarksNoResults) {
  const std::string page = R"html(<ul><li><a href="/">Home</a></li><li><a href="/about/">About</a></li>
      <li><a href="/blacklist/">» </a></li><li>Search</li>
      <li><a href="/search/redirect?search_term=x&amp;redirect_url=http%3A%2F%2Fencoded.onion%2F">Encoded</a></li>
      <li><a href="/search/redirect?search_term=x&amp;redirect_url=javascript:alert(1)">Not http</a></li></ul>)html";
  const auto results = ahmia::parse_results(page, 10, kEndpoint, "clearnet");
  ASSERT_EQ(results.size(), 4u);  // "»" (2 bytes) and the item without a link are skipped
  EXPECT_EQ(results[0].url, "https://ahmia.example/search/");
  EXPECT_EQ(results[1].url, "https://ahmia.example/search/about/");
  EXPECT_EQ(results[2].url, "http://encoded.onion/");  // percent-encoded target
  // A redirect to anything but a web address keeps the link as it is.
  EXPECT_EQ(results[3].url, "https://ahmia.example/search/search/redirect?search_term=x&redirect_url=javascript:alert(1)");
}

TEST(AhmiaParser, LinksThatAreNoAddressGiveNoResult) {
  // An absolute address without a host is none, and so is a relative link appended to an
  // endpoint that is no address (a space in its host).
  const std::string page = R"html(<ul><li><a href="http://?q=x">No host</a></li>
      <li><a href="/search/redirect?redirect_url=https://?q=y">Redirected to no host</a></li>
      <li><a href="https://ok.example/">Kept</a></li></ul>)html";
  const auto results = ahmia::parse_results(page, 10, "https://ahmia example/search/", "clearnet");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].url, "https://ok.example/");
}

TEST(AhmiaParser, FindsTheSearchFormToken) {
  const std::string page = R"(<form id="searchForm" action="/search/"><input type="text" name="q">
      <input type="hidden" name="a1b2c3" value="d4e5f6"><input type="hidden" name="x" value="y"></form>)";
  EXPECT_EQ(ahmia::find_form_token(page), (ahmia::FormToken{"a1b2c3", "d4e5f6"}));
  EXPECT_EQ(ahmia::find_form_token(R"(<form id="other"><input type="hidden" name="a" value="b"></form>)"),
            std::nullopt);
  EXPECT_EQ(ahmia::search_url("https://a.example/search/", "x y", ahmia::FormToken{"a1b2c3", "d4e5f6"}),
            "https://a.example/search/?q=x+y&a1b2c3=d4e5f6");
}

TEST(AhmiaParser, LongResultTextIsTruncatedTo400Characters) {
  const std::string page = "<div class=\"result\"><a href=\"http://x.onion/\">Long one</a><p>" +
                           std::string(2000, 'w') + "</p></div>";
  const auto results = ahmia::parse_results(page, 10, kEndpoint, "clearnet");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].content, "Long one " + std::string(391, 'w') + "...");
  EXPECT_TRUE(ahmia::parse_results("<html><body><p>No results</p></body></html>", 10, kEndpoint, "c").empty());
}

TEST(AhmiaParser, QueryIsSentAsFormData) {
  const std::pair<std::string, std::string> cases[] = {
      {"market place", "market+place"},
      {"a&b=c+d", "a%26b%3Dc%2Bd"},
      {"caff\xC3\xA8", "caff%C3%A8"},
      {"*-._~/", "*-._%7E%2F"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ahmia::form_encode(input), expected) << input;
  EXPECT_EQ(ahmia::search_url("https://a.example/search/", "x y"), "https://a.example/search/?q=x+y");
}

TEST(AhmiaSearch, UsesTheOnionEndpointOnlyOverTor) {
  FakeHttpServer server;
  server.on("/search/", FakeResponse::html(fixture("results.html")));
  server.on("/onion/search/", FakeResponse::html(fixture("results.html")));
  Settings settings;
  settings.web_endpoints.at("ahmia") = server.url("/search/");
  settings.web_endpoints.at("ahmia_onion") = server.url("/onion/search/");

  auto clearnet = net::HttpClient::create(net::ClientConfig{.user_agent = module_user_agent("transport")});
  ASSERT_TRUE(clearnet.has_value());
  TransportLayer transport{.clearnet_client = *clearnet, .tor_client = std::nullopt};

  ahmia::forget_form_tokens();
  // Tor preferred but not running: clearnet, labelled so. The front page has no search
  // form here, so the search goes without a token.
  auto results = ahmia::search(settings, transport, "market place", 3, true, net::CancelToken());
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(results->front().via, "clearnet");
  EXPECT_EQ(results->front().endpoint, server.url("/search/"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/");
  EXPECT_EQ(requests[1].path, "/search/");
  EXPECT_EQ(requests[1].query, "q=market+place");  // form-encoded by the client
  EXPECT_EQ(requests[1].header("User-Agent"), "KovraDiscovery/0.3.0 transport");

  // With a Tor client (a stand-in without a proxy here), the onion endpoint is used.
  auto tor = net::HttpClient::create(net::ClientConfig{.user_agent = "tor-stand-in"});
  ASSERT_TRUE(tor.has_value());
  transport.tor_client = *tor;
  transport.tor_available = true;
  server.clear_requests();
  results = ahmia::search(settings, transport, "market", 10, true, net::CancelToken());
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(results->front().via, "tor");
  EXPECT_EQ(results->front().endpoint, server.url("/onion/search/"));
  EXPECT_EQ(results->front().url, "http://marketxyzabc.onion/");
  requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/onion/search/");
  EXPECT_EQ(requests[1].header("User-Agent"), "tor-stand-in");

  // Without the preference the clearnet client is used even when Tor runs.
  results = ahmia::search(settings, transport, "market", 10, false, net::CancelToken());
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(results->front().via, "clearnet");

  EXPECT_FALSE(ahmia::search(settings, transport, "market", 10, false, cancelled_token()).has_value());  // abandoned

  server.on("/search/", FakeResponse::html("<html><body>Nothing found</body></html>"));
  results = ahmia::search(settings, transport, "market", 10, false, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "ahmia provider returned no results");

  server.on("/search/", FakeResponse::text(503, "busy"));
  results = ahmia::search(settings, transport, "market", 10, false, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "ahmia provider failed: HTTP 503 Service Unavailable");
}

// Ahmia as it answers today: a search needs the pair of its search form's hidden field,
// else it is sent back to the front page, whose form carries the current pair.
struct TokenAhmia {
  FakeHttpServer server;
  std::mutex mutex;
  int pair = 1;           // the current pair is "n<pair>" = "v<pair>"
  bool accepting = true;  // false: every pair is refused

  std::string form() {
    std::lock_guard lock(mutex);
    return R"(<form id="searchForm" action="/search/"><input name="q"><input type="hidden" name="n)" +
           std::to_string(pair) + R"(" value="v)" + std::to_string(pair) + R"("></form>)";
  }
  TokenAhmia() {
    server.on("/", [this](const testing::FakeRequest&) { return FakeResponse::html("<html>" + form() + "</html>"); });
    server.on("/search/", [this](const testing::FakeRequest& request) {
      bool valid = false;
      {
        std::lock_guard lock(mutex);
        const std::string expected = "n" + std::to_string(pair) + "=v" + std::to_string(pair);
        valid = accepting && request.query.find(expected) != std::string::npos;
      }
      if (!valid) return FakeResponse::redirect(302, "/");
      return FakeResponse::html(form() + fixture("results.html"));
    });
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request.target);
    return out;
  }
};

TEST(AhmiaSearch, SearchesWithTheFormTokenAndRenewsARefusedOne) {
  ahmia::forget_form_tokens();
  TokenAhmia ahmia_site;
  Settings settings;
  settings.web_endpoints.at("ahmia") = ahmia_site.server.url("/search/");
  auto clearnet = net::HttpClient::create(net::ClientConfig{.user_agent = module_user_agent("transport")});
  ASSERT_TRUE(clearnet.has_value());
  const TransportLayer transport{.clearnet_client = *clearnet, .tor_client = std::nullopt};
  auto search = [&] { return ahmia::search(settings, transport, "market", 10, false, net::CancelToken()); };

  auto results = search();
  ASSERT_TRUE(results) << results.error().message;
  EXPECT_EQ(results->front().url, "http://marketxyzabc.onion/");
  EXPECT_EQ(ahmia_site.targets(), (std::vector<std::string>{"/", "/search/?q=market&n1=v1"}));

  // The pair is kept: the next search asks the form no more.
  ahmia_site.server.clear_requests();
  ASSERT_TRUE(search());
  EXPECT_EQ(ahmia_site.targets(), (std::vector<std::string>{"/search/?q=market&n1=v1"}));

  // A kept pair that has run out: sent back to the front page, searched again with its pair.
  {
    std::lock_guard lock(ahmia_site.mutex);
    ahmia_site.pair = 2;
  }
  ahmia_site.server.clear_requests();
  results = search();
  ASSERT_TRUE(results) << results.error().message;
  EXPECT_EQ(ahmia_site.targets(), (std::vector<std::string>{"/search/?q=market&n1=v1", "/", "/search/?q=market&n2=v2"}));

  // Refused again with a fresh pair: said so, and never read as a page of results.
  {
    std::lock_guard lock(ahmia_site.mutex);
    ahmia_site.accepting = false;
  }
  results = search();
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message, "ahmia provider returned no results: the search form's token was refused");
  ahmia::forget_form_tokens();
}

TEST(AhmiaSearch, ChallengePageIsABlock) {
  ahmia::forget_form_tokens();
  FakeHttpServer server;
  server.on("/search/", FakeResponse::html("<html><title>Just a moment...</title><body></body></html>"));
  Settings settings;
  settings.web_endpoints.at("ahmia") = server.url("/search/");
  auto clearnet = net::HttpClient::create(net::ClientConfig{.user_agent = "x"});
  ASSERT_TRUE(clearnet.has_value());
  const TransportLayer transport{.clearnet_client = *clearnet, .tor_client = std::nullopt};
  auto results = ahmia::search(settings, transport, "market", 10, false, net::CancelToken());
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message, "ahmia provider returned no results: blocked by a bot challenge page");
}

}  // namespace
}  // namespace discovery::providers
