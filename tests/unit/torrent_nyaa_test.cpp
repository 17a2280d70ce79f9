// Nyaa: the result table of its search page, and the one request the provider sends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fake_http_server.hpp"
#include "torrent/nyaa.hpp"
#include "../support/fixture.hpp"

namespace discovery {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;
using Links = std::vector<std::string>;

constexpr std::string_view kBase = "https://nyaa.example";
constexpr std::string_view kSearch = "https://nyaa.example/?f=0&c=0_0&q=harbor";

std::string fixture(const std::string& name) { return testing::read_fixture("nyaa/" + name); }

TEST(NyaaParser, ReadsTheResultTable) {
  const auto results = parse_nyaa_results(fixture("search.html"), kBase, kSearch, 10);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 3u);

  // The comment counter before the title link is passed over.
  const auto& first = (*results)[0];
  EXPECT_EQ(first.title, "[Kobo] Harbor Lights - 01 [1080p].mkv");
  EXPECT_EQ(first.url, "https://nyaa.example/view/1800001");
  EXPECT_EQ(first.content, "3 [Kobo] Harbor Lights - 01 [1080p].mkv | 1.4 GiB | 2024-04-24 23:06 | 120 | 4 | 900");
  EXPECT_EQ(first.magnet_links,
            Links{"magnet:?xt=urn:btih:0a1b2c3d4e5f60718293a4b5c6d7e8f901234567&dn=%5BKobo%5D%20Harbor%20Lights%20-%"
                  "2001&tr=http%3A%2F%2Fnyaa.tracker.wf%3A7777%2Fannounce"});
  EXPECT_EQ(first.engine, "nyaa-html");
  EXPECT_EQ(first.provider, "nyaa");
  EXPECT_EQ(first.via, "clearnet");
  EXPECT_EQ(first.source_url, kSearch);
  EXPECT_FALSE(first.info_hash || first.size || first.size_bytes || first.seeds || first.leeches);

  // Equal magnet anchors are all kept.
  EXPECT_EQ((*results)[1].magnet_links, (Links{"magnet:?xt=urn:btih:BBBB&dn=batch", "magnet:?xt=urn:btih:BBBB&dn=batch"}));

  // A blank title link and blank cells get the fixed texts; rows without an address or
  // whose link is outside the two-column cell are skipped.
  EXPECT_EQ((*results)[2].title, "Nyaa result");
  EXPECT_EQ((*results)[2].content, "Result from Nyaa index");
  EXPECT_EQ((*results)[2].url, "https://nyaa.example/view/1800004");
}

TEST(NyaaParser, RowCapAndEmptyPages) {
  std::string page = "<table><tbody>";
  for (int i = 0; i < 75; ++i) {
    page += "<tr><td colspan=\"2\"><a href=\"/view/" + std::to_string(i) + "\">Item " + std::to_string(i) +
            "</a></td></tr>";
  }
  page += "</tbody></table>";
  EXPECT_EQ(parse_nyaa_results(page, kBase, kSearch, 3)->size(), 3u);
  EXPECT_EQ(parse_nyaa_results(page, kBase, kSearch, 100)->size(), 40u);
  EXPECT_EQ(parse_nyaa_results(page, kBase, kSearch, 0).error().message, "Nyaa provider returned no results");
  EXPECT_EQ(parse_nyaa_results(fixture("header_only.html"), kBase, kSearch, 5).error().message,
            "Nyaa provider returned no results");
}

TEST(NyaaProvider, SendsOneBrowserLikeRequest) {
  testing::clear_proxy_environment();
  FakeHttpServer server;
  server.on("/", FakeResponse::html(fixture("search.html")));
  auto results = nyaa_torrent_search(server.base_url(), "harbor lights/ü", 5);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  EXPECT_EQ(results->size(), 3u);
  EXPECT_EQ(results->front().url, server.url("/view/1800001"));
  EXPECT_EQ(results->front().source_url, server.url("/?f=0&c=0_0&q=harbor%20lights%2F%C3%BC"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/?f=0&c=0_0&q=harbor%20lights%2F%C3%BC");
  EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36");
}

TEST(NyaaProvider, HttpErrorsAndOversizedPages) {
  testing::clear_proxy_environment();
  FakeHttpServer server;
  server.on("/", FakeResponse::html("slow down", 429));
  EXPECT_EQ(nyaa_torrent_search(server.base_url(), "x", 5).error().message,
            "Nyaa provider failed: HTTP 429 Too Many Requests");

  server.on("/", FakeResponse::endless(fixture("search.html")));
  EXPECT_EQ(nyaa_torrent_search(server.base_url(), "x", 5).error().message, "Response exceeded 1500000 byte limit");
}

TEST(NyaaProvider, ErrorStatusIsTheAnswerWhateverTheBodyDoes) {
  // The body of an error page is never read: one cut short or stalling changes nothing,
  // and a stalled one does not hold the call until the client's time-out.
  testing::clear_proxy_environment();
  for (const FakeResponse& page : {FakeResponse::cut_body(503, "<html>Serv", 5000),
                                   FakeResponse::stalled_body(503, "<html>Serv")}) {
    FakeHttpServer server;
    server.on("/", page);
    const auto start = std::chrono::steady_clock::now();
    auto outcome = nyaa_torrent_search(server.base_url(), "x", 5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "Nyaa provider failed: HTTP 503 Service Unavailable");
    EXPECT_EQ(server.request_count(), 1u);
  }
}

}  // namespace
}  // namespace discovery
