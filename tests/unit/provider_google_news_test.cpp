// Google News: the per-region feed parser, the merge of the six region outcomes, and
// the six parallel region requests against a loopback server.
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/fake_http_server.hpp"
#include "common/url.hpp"
#include "providers/google_news.hpp"
#include "providers/providers.hpp"
#include "../support/fixture.hpp"

namespace discovery::providers {
namespace {

using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

std::string fixture(const std::string& name) { return testing::read_fixture("google_news/" + name); }

// Returns the decoded value of the first parameter called name. An absent parameter and one with
// an empty value both give an empty string, so a caller can't tell them apart; the fake server
// below then finds no such region and answers 503.
std::string query_value(const FakeRequest& request, const std::string& name) {
  for (const auto& [key, value] : parse_form_urlencoded(request.query)) {
    if (key == name) return value;
  }
  return {};
}

using testing::cancelled_token;

TEST(GoogleNewsParser, RegionLimitAndUrl) {
  // The pairs fit a third of the limit, rounded down and held between 2 and 40: 8 gives 2, 9 gives
  // 3, and 200 would give 66 but is cut to 40. Even a limit of 0 asks each region for two.
  const std::pair<std::size_t, std::size_t> limits[] = {{0, 2}, {3, 2}, {8, 2}, {9, 3}, {10, 3}, {200, 40}};
  for (const auto& [limit, expected] : limits) EXPECT_EQ(google_news::per_region_limit(limit), expected) << limit;

  // The query holds a two-byte letter, spaces and an ampersand. Each byte of the letter is escaped
  // on its own, a space becomes %20 rather than a plus, and the ampersand must become %26 or it
  // would end the q parameter early. Index 2 must stay Italy in kRegions.
  EXPECT_EQ(google_news::region_url("https://news.example/rss/search", "caff\xC3\xA8 & co", google_news::kRegions[2]),
            "https://news.example/rss/search?q=caff%C3%A8%20%26%20co&hl=it-IT&gl=IT&ceid=IT%3Ait");
}

TEST(GoogleNewsParser, LabelsResultsWithTheirRegion) {
  const auto results = google_news::parse_results(fixture("rss.xml"), 2, "IT");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].title, "Rust 2024: il borrow checker diventa pi\xC3\xB9 intelligente - Il Sole Tech");
  EXPECT_EQ(results[0].url, "https://news.google.com/rss/articles/CBMiTGh0dHBzOi8vdGVjaC5leGFtcGxlLml0L3J1c3QtMjAyNA?oc=5");
  // The escaped link markup is stripped; the doubly escaped no-break spaces are spaces.
  EXPECT_EQ(results[0].content, "Rust 2024: il borrow checker diventa pi\xC3\xB9 intelligente Il Sole Tech");
  // The region passed in as "IT" is lower-cased in engine but kept as given in provider. The tests
  // below tell regions apart by provider.
  EXPECT_EQ(results[0].engine, "google-news-rss-it");
  EXPECT_EQ(results[0].provider, "news-rss:IT");
  // The domain is that of the link, which is a news.google.com address; the publisher shows only
  // in the title and the content.
  EXPECT_EQ(results[0].source_domain, "news.google.com");
  EXPECT_EQ(results[0].via, "clearnet");
  EXPECT_FALSE(results[0].endpoint.has_value());
  EXPECT_FALSE(results[0].score.has_value());
}

TEST(GoogleNewsParser, MergeKeepsRegionOrderAndNamesEveryFailure) {
  using google_news::RegionJoin;
  using google_news::RegionOutcome;
  // A region that answered, with count results carrying nothing but their provider label. A count
  // of 0 is still a success, unlike failed() below.
  auto ok = [](std::string region, std::size_t count) {
    std::vector<SearchResult> results(count);
    for (auto& result : results) result.provider = "news-rss:" + region;
    return RegionJoin(RegionOutcome{region, results});
  };
  // The region itself reports an error here, so its name is known and the merge can put it before
  // the message.
  auto failed = [](std::string region, std::string message) {
    return RegionJoin(RegionOutcome{region, fail(message)});
  };

  // One region with results is enough for success: the US error is dropped, the empty IT adds
  // nothing, and 1 + 2 results remain with GB ahead of DE, as in the input.
  auto merged = google_news::merge_region_outcomes("q", {failed("US", "boom"), ok("GB", 1), ok("IT", 0), ok("DE", 2)});
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->size(), 3u);
  EXPECT_EQ(merged->front().provider, "news-rss:GB");
  EXPECT_EQ(merged->back().provider, "news-rss:DE");

  // The second entry fails at the outer level, where no region name is held, so its part reads
  // "join error" instead. The empty IT region adds no part to the message, but it doesn't turn the
  // failures into a success either.
  merged = google_news::merge_region_outcomes(
      "q", {failed("US", "a"), RegionJoin(std::unexpected(std::string("worker died"))), ok("IT", 0)});
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().message, "news-rss providers failed for query 'q': US: a | join error: worker died");

  // With no failure to name and no result to return, the merge still gives an error, with its own
  // fixed text.
  merged = google_news::merge_region_outcomes("q", {ok("US", 0), ok("GB", 0)});
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().message, "news-rss provider returned no results");
}

TEST(GoogleNewsSearch, AsksSixRegionsAndMergesThem) {
  FakeHttpServer server;
  std::map<std::string, FakeResponse> by_region;  // set before each search, read by the server
  std::mutex mutex;
  // The six requests run in parallel, so the map is read under the lock. A region missing from the
  // map gets a 503, which is how each step below chooses the regions that fail.
  server.on("/rss/search", [&](const FakeRequest& request) {
    std::lock_guard lock(mutex);
    const auto found = by_region.find(query_value(request, "gl"));
    return found != by_region.end() ? found->second : FakeResponse::text(503, "busy");
  });
  Settings settings;
  settings.web_endpoints.at("google_news") = server.url("/rss/search");
  // Replaces the whole map, so regions from an earlier step don't linger: whatever the new map
  // leaves out fails from then on.
  const auto set_regions = [&](std::map<std::string, FakeResponse> responses) {
    std::lock_guard lock(mutex);
    by_region = std::move(responses);
  };
  const FakeResponse feed = FakeResponse::text(200, fixture("rss.xml"), "application/xml");
  const FakeResponse empty = FakeResponse::text(200, "<rss><channel></channel></rss>", "application/xml");

  // Five regions fail; JP's two items are the answer and nobody's error shows.
  set_regions({{"JP", feed}});
  auto results = google_news::search(settings, "rust borrow checker", 3, net::CancelToken());
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ(results->front().provider, "news-rss:JP");
  EXPECT_EQ(results->front().engine, "google-news-rss-jp");

  auto requests = server.requests();
  // All six regions were asked although five got a 503, and none was asked twice.
  ASSERT_EQ(requests.size(), 6u);
  // Parallel requests can arrive in any order, so they are looked up by region instead of by
  // position. Six distinct keys from six requests mean one request per region.
  std::map<std::string, std::string> queries;
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/rss/search");
    EXPECT_EQ(request.header("User-Agent"), "KovraDiscovery/0.3.0 news-rss");
    queries[query_value(request, "gl")] = request.query;
  }
  EXPECT_EQ(queries.size(), 6u);
  EXPECT_EQ(queries["IT"], "q=rust%20borrow%20checker&hl=it-IT&gl=IT&ceid=IT%3Ait");
  EXPECT_EQ(queries["JP"], "q=rust%20borrow%20checker&hl=ja&gl=JP&ceid=JP%3Aja");

  // Every region answers: at most two each, merged in region order.
  set_regions({{"US", feed}, {"GB", feed}, {"IT", feed}, {"DE", feed}, {"ES", feed}, {"JP", feed}});
  results = google_news::search(settings, "rust", 3, net::CancelToken());
  ASSERT_TRUE(results.has_value());
  // The limit of 3 sets only the share of each region, here 2, and doesn't cut the merged list: 6
  // regions times 2 results make 12.
  ASSERT_EQ(results->size(), 12u);
  const char* order[] = {"US", "GB", "IT", "DE", "ES", "JP"};
  // Each region takes two neighbouring places, so i / 2 picks its name: 0 and 1 are US, 2 and 3
  // are GB, 10 and 11 are JP. All regions serve the same feed, so the provider label is what shows
  // the order.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ((*results)[i].provider, std::string("news-rss:") + order[i / 2]);

  // The regions keep their own tokens: abandoning the provider does not stop them.
  results = google_news::search(settings, "rust", 3, cancelled_token());
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(results->size(), 12u);

  // Every region fails: one message, six parts in region order.
  set_regions({});
  results = google_news::search(settings, "rust", 3, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  std::string expected = "news-rss providers failed for query 'rust': ";
  // Each region appears twice in its part, once as the prefix the merge adds and once inside the
  // region's own error: "US: news-rss provider US failed: ...".
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) expected += " | ";
    expected += std::string(order[i]) + ": news-rss provider " + order[i] + " failed: HTTP 503 Service Unavailable";
  }
  EXPECT_EQ(results.error().message, expected);

  // Empty feeds are neither results nor errors.
  set_regions({{"US", empty}, {"GB", empty}, {"IT", empty}, {"DE", empty}, {"ES", empty}, {"JP", empty}});
  results = google_news::search(settings, "rust", 3, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "news-rss provider returned no results");
}

}  // namespace
}  // namespace discovery::providers
