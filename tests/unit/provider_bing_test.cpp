// Bing RSS: feed items to results, and the request the provider sends.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/fake_http_server.hpp"
#include "providers/bing.hpp"
#include "providers/providers.hpp"
#include "../support/fixture.hpp"

namespace discovery::providers {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

// Paths are relative to the "bing/" fixture folder, so the tests name only the file.
std::string fixture(const std::string& name) { return testing::read_fixture("bing/" + name); }

using testing::cancelled_token;

TEST(BingParser, MapsRssItemsAndFallsBackToAtom) {
  const auto results = bing::kEngine.parse(fixture("rss.xml"), 10, {}).value();
  // The limit of 10 is above the four usable items, so this count shows what the parser keeps, not
  // where the cap cuts it.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].title, "Foo & Bar");
  EXPECT_EQ(results[0].url, "https://foo.example.com/bar?a=1&b=2");
  EXPECT_EQ(results[0].content, "Hi");
  EXPECT_EQ(results[0].engine, "bing-rss");
  EXPECT_EQ(results[0].provider, "bing-rss");
  EXPECT_EQ(results[0].source_domain, "foo.example.com");
  EXPECT_EQ(results[0].via, "clearnet");
  EXPECT_FALSE(results[0].score.has_value());
  EXPECT_EQ(results[1].source_domain, "doc.rust-lang.org");

  // The Atom fixture has three usable entries, so a limit of 2 also proves that the cap applies on
  // the Atom path.
  const auto atom = bing::kEngine.parse(fixture("atom.xml"), 2, {}).value();
  ASSERT_EQ(atom.size(), 2u);
  EXPECT_EQ(atom[1].url, "https://typed.example.org/post");
  // For the parser a page without items is a success with an empty list; page_engine_search is
  // what turns that into an error, as the next test checks.
  EXPECT_TRUE(bing::kEngine.parse(fixture("error.html"), 10, {}).value().empty());
}

TEST(BingSearch, RequestsTheRssRenderingAndReportsFailures) {
  FakeHttpServer server;
  server.on("/search", FakeResponse::text(200, fixture("rss.xml"), "application/rss+xml; charset=utf-8"));
  Settings settings;
  // at() finds an existing key and never adds one, so default Settings must already hold a "bing"
  // entry.
  settings.web_endpoints.at("bing") = server.url("/search");

  auto results = page_engine_search(bing::kEngine, settings, "rust borrow checker", 2, net::CancelToken());
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 2u);
  // The reported endpoint carries the fixed format parameter but leaves out the search words and
  // the locale parameters that the request below contains.
  EXPECT_EQ(results->front().endpoint, server.url("/search?format=rss"));

  const auto requests = server.requests();
  // One search must send exactly one request; the assertion also guards the requests[0] accesses.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/search");
  // Spaces are sent as %20, not "+". Language and country travel in setlang and cc, which is why
  // no Accept-Language header is expected below.
  EXPECT_EQ(requests[0].query, "q=rust%20borrow%20checker&format=rss&setlang=en-US&cc=us");
  EXPECT_EQ(requests[0].header("User-Agent"), "KovraDiscovery/0.3.0 bing-rss");
  EXPECT_FALSE(requests[0].has_header("Accept-Language"));

  // A limit of 0 still asks for one item.
  results = page_engine_search(bing::kEngine, settings, "rust", 0, net::CancelToken());
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(results->size(), 1u);

  // The server would still answer with the good feed here, so the failure can come only from the
  // cancelled token.
  EXPECT_FALSE(page_engine_search(bing::kEngine, settings, "rust", 10, cancelled_token()).has_value());  // abandoned

  // A second on() for the same path replaces the earlier reply, so the order of these blocks
  // matters.
  server.on("/search", FakeResponse::html(fixture("error.html")));
  results = page_engine_search(bing::kEngine, settings, "rust", 10, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "bing-rss provider returned no results");

  // A captcha page instead of the feed is a block, not an empty search.
  server.on("/search", FakeResponse::html(R"(<html><body><form action="/captcha/verify">)"
                                          R"(<div class="g-recaptcha"></div></form></body></html>)"));
  results = page_engine_search(bing::kEngine, settings, "rust", 10, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "bing-rss provider returned no results: blocked by a bot challenge page");

  server.on("/search", FakeResponse::text(503, "busy"));
  results = page_engine_search(bing::kEngine, settings, "rust", 10, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  // An HTTP error status reads "failed" with the status line, while a delivered page without items
  // reads "returned no results".
  EXPECT_EQ(results.error().message, "bing-rss provider failed: HTTP 503 Service Unavailable");
}

}  // namespace
}  // namespace discovery::providers
