// Ahmia: the result-page parser and the choice between the clearnet and onion endpoints.
#include <fstream>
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

TEST(AhmiaParser, ReadsResultsAndMenuItemsAndResolvesRelativeLinks) {
  const auto results = ahmia::parse_results(fixture("results.html"), 10, kEndpoint, "clearnet");
  ASSERT_EQ(results.size(), 5u);

  // Navigation list items match the result selector too; "»" (2 bytes) and the item
  // without a link are skipped.
  EXPECT_EQ(results[0].title, "Home");
  EXPECT_EQ(results[0].url, "https://ahmia.example/search/");
  EXPECT_EQ(results[1].url, "https://ahmia.example/search/about/");

  // Ahmia's root-relative redirect links land after the endpoint's path.
  const SearchResult& market = results[2];
  EXPECT_EQ(market.title, "Market Index Page");
  EXPECT_EQ(market.url,
            "https://ahmia.example/search/search/redirect?search_term=market&redirect_url=http://marketxyzabc.onion/");
  EXPECT_EQ(market.content,
            "Market Index Page Welcome to the market index. Listings updated daily. http://marketxyzabc.onion/ - "
            "Last seen: 2 days ago");
  EXPECT_EQ(market.engine, "ahmia");
  EXPECT_EQ(market.provider, "ahmia");
  EXPECT_EQ(market.source_domain, "ahmia.example");
  EXPECT_EQ(market.via, "clearnet");
  EXPECT_EQ(market.endpoint, std::string(kEndpoint));

  EXPECT_EQ(results[3].url, "http://forumqrstuv.onion/");
  EXPECT_EQ(results[3].title, "Forum Market Board");
  EXPECT_EQ(results[3].source_domain, "forumqrstuv.onion");
  EXPECT_EQ(results[4].url, "https://ahmia.example/search?x=1");  // query-only href

  const auto capped = ahmia::parse_results(fixture("results.html"), 3, kEndpoint, "tor");
  ASSERT_EQ(capped.size(), 3u);
  EXPECT_EQ(capped[2].title, "Market Index Page");
  EXPECT_EQ(capped[2].via, "tor");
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

  // Tor preferred but not running: clearnet, labelled so.
  auto results = ahmia_search(settings, transport, "market place", 3, true, net::CancelToken());
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(results->front().via, "clearnet");
  EXPECT_EQ(results->front().endpoint, server.url("/search/"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/search/");
  EXPECT_EQ(requests[0].query, "q=market+place");  // form-encoded by the client
  EXPECT_EQ(requests[0].header("User-Agent"), "KovraDiscovery/0.3.0 transport");

  // With a Tor client (a stand-in without a proxy here), the onion endpoint is used.
  auto tor = net::HttpClient::create(net::ClientConfig{.user_agent = "tor-stand-in"});
  ASSERT_TRUE(tor.has_value());
  transport.tor_client = *tor;
  transport.tor_available = true;
  server.clear_requests();
  results = ahmia_search(settings, transport, "market", 10, true, net::CancelToken());
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(results->front().via, "tor");
  EXPECT_EQ(results->front().endpoint, server.url("/onion/search/"));
  EXPECT_EQ(results->front().url, server.url("/onion/search/"));  // "/" appended to the trimmed endpoint
  requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/onion/search/");
  EXPECT_EQ(requests[0].header("User-Agent"), "tor-stand-in");

  // Without the preference the clearnet client is used even when Tor runs.
  results = ahmia_search(settings, transport, "market", 10, false, net::CancelToken());
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(results->front().via, "clearnet");

  EXPECT_FALSE(ahmia_search(settings, transport, "market", 10, false, cancelled_token()).has_value());  // abandoned

  server.on("/search/", FakeResponse::html("<html><body>Nothing found</body></html>"));
  results = ahmia_search(settings, transport, "market", 10, false, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "ahmia provider returned no results");

  server.on("/search/", FakeResponse::text(503, "busy"));
  results = ahmia_search(settings, transport, "market", 10, false, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "ahmia provider failed: HTTP 503 Service Unavailable");
}

}  // namespace
}  // namespace discovery::providers
