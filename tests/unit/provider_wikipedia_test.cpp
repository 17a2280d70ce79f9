// Wikipedia: the search API answer to results, and the request the provider sends.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/fake_http_server.hpp"
#include "providers/providers.hpp"
#include "providers/wikipedia.hpp"
#include "../support/fixture.hpp"

namespace discovery::providers {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

// Result links are built from this origin plus the page id, so the expected addresses below depend
// on it.
constexpr std::string_view kOrigin = "https://en.wikipedia.org";

std::string fixture(const std::string& name) { return testing::read_fixture("wikipedia/" + name); }

using testing::cancelled_token;

TEST(WikipediaParser, SkipsPageIdZeroAndMissingAndCleansSnippets) {
  // The limit of 10 is well above the three results expected, so the count is decided by which
  // entries are skipped and not by the cap.
  const auto results = wikipedia::parse_results(fixture("search.json"), 10, kOrigin);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 3u);

  const SearchResult& rust = (*results)[0];
  EXPECT_EQ(rust.title, "Rust (programming language)");
  // The link uses the page id and not the title, so a title that is left undecoded or is missing,
  // as in the next two results, still gets a working address.
  EXPECT_EQ(rust.url, "https://en.wikipedia.org/?curid=29414838");
  EXPECT_EQ(rust.content, "memory safety through a borrow checker & ownership; \"fearless\" concurrency");
  EXPECT_EQ(rust.engine, "wikipedia-api");
  EXPECT_EQ(rust.provider, "wikipedia");
  EXPECT_EQ(rust.source_domain, "en.wikipedia.org");
  EXPECT_EQ(rust.via, "clearnet");
  EXPECT_FALSE(rust.endpoint.has_value());
  EXPECT_FALSE(rust.score.has_value());

  // Titles are not decoded; the largest page id survives; no snippet is an empty content.
  EXPECT_EQ((*results)[1].title, "AT&amp;T Labs");
  // This id is 2^64 - 1, the top of the unsigned 64-bit range. Reading ids as signed integers or
  // as floating point would reject or change it.
  EXPECT_EQ((*results)[1].url, "https://en.wikipedia.org/?curid=18446744073709551615");
  EXPECT_EQ((*results)[1].content, "");
  // No title member; entities decoded before markup is stripped, white space kept.
  EXPECT_EQ((*results)[2].title, "");
  EXPECT_EQ((*results)[2].content, "  keeps   its   ");

  const auto capped = wikipedia::parse_results(fixture("search.json"), 2, kOrigin);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->size(), 2u);
}

TEST(WikipediaParser, EmptyAnswersAreEmptyListsAndMalformedOnesErrors) {
  // An answer without a search list counts as a success with no results, just like one whose list
  // is empty. The parser reports an error only for content it can't read.
  for (const std::string body : {fixture("error.json"), std::string(R"({"batchcomplete":"","query":{}})"),
                                 std::string(R"({"query":{"searchinfo":{"totalhits":0},"search":[]}})")}) {
    const auto results = wikipedia::parse_results(body, 10, kOrigin);
    ASSERT_TRUE(results.has_value()) << body;
    EXPECT_TRUE(results->empty()) << body;
  }
  // A member of the wrong type is an error where a missing one is not: a result without a title is
  // kept above, but the title 7 here fails the whole answer. A negative page id, an object in
  // place of the list, and an array at the top level fail too.
  for (const std::string body : {std::string("<!DOCTYPE html><html>Wikimedia Error</html>"),
                                 std::string(R"({"query":{"search":[{"pageid":-3}]}})"),
                                 std::string(R"({"query":{"search":[{"pageid":5,"title":7}]}})"),
                                 std::string(R"({"query":{"search":{}}})"), std::string("[]")}) {
    EXPECT_FALSE(wikipedia::parse_results(body, 10, kOrigin).has_value()) << body;
  }
}

TEST(WikipediaParser, SearchLimitIsClampedForTheRequest) {
  // The requested count is held between 1 and 20: 0 is raised to 1, and 35 is cut to 20.
  const std::pair<std::size_t, std::string> cases[] = {{0, "1"}, {1, "1"}, {10, "10"}, {20, "20"}, {35, "20"}};
  for (const auto& [limit, srlimit] : cases) {
    EXPECT_EQ(wikipedia::search_url("https://w.example/w/api.php", "a b", limit),
              "https://w.example/w/api.php?action=query&list=search&srsearch=a%20b&utf8=&format=json&srlimit=" +
                  srlimit);
  }
  // The origin keeps the scheme, the host and the port and drops the path. Without the port, links
  // for a server such as the loopback one below would lead elsewhere.
  EXPECT_EQ(wikipedia::article_origin("http://127.0.0.1:8080/w/api.php"), "http://127.0.0.1:8080");
}

TEST(WikipediaSearch, QueriesTheApiAndBoundsTheBody) {
  FakeHttpServer server;
  server.on("/w/api.php", FakeResponse::json(fixture("search.json")));
  Settings settings;
  settings.web_endpoints.at("wikipedia") = server.url("/w/api.php");

  auto results = page_engine_search(wikipedia::kEngine, settings, "rust borrow checker", 10, net::CancelToken());
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(results->front().url, server.url("/?curid=29414838"));  // links follow the configured site

  const auto requests = server.requests();
  // Checked before the later searches, which would add requests of their own to the server's
  // record.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/w/api.php");
  EXPECT_EQ(requests[0].query, "action=query&list=search&srsearch=rust%20borrow%20checker&utf8=&format=json&srlimit=10");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "KovraDiscovery/0.3.0 wikipedia");

  // Unlike the Google News search, which still returns its results under a cancelled token, this
  // one gives an error.
  EXPECT_FALSE(page_engine_search(wikipedia::kEngine, settings, "rust", 10, cancelled_token()).has_value());  // abandoned

  // The JSON answer is read through the page limit like any scraped page.
  server.on("/w/api.php", FakeResponse::json(R"({"query":{"search":[]},"pad":")" + std::string(1'500'000, 'x') + "\"}"));
  // The padding alone fills the limit of 1500000 bytes, and the JSON around it takes the body 32
  // bytes past it. The document is well formed with an empty search list, so the size is the one
  // thing that can produce this message.
  results = page_engine_search(wikipedia::kEngine, settings, "rust", 10, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "Response exceeded 1500000 byte limit");

  // Registering the same path again replaces the earlier answer. The status must appear in the
  // message after the engine's name, so that a refusal doesn't read like an empty result list.
  server.on("/w/api.php", FakeResponse::text(503, "busy"));
  results = page_engine_search(wikipedia::kEngine, settings, "rust", 10, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "wikipedia provider failed: HTTP 503 Service Unavailable");
}

}  // namespace
}  // namespace discovery::providers
