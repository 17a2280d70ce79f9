// Ranking of merged hits: URL keys, query terms, weights, the score formula, the domain
// penalties, ordering, the relevance filter and the cut.
#include "search/ranking.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace discovery {
namespace {

// Fills in just what a test names. An empty engine or snippet earns no bonus, so expected sums
// stay short, and score and source_domain are left for rank_and_dedup to set.
SearchResult hit(std::string url, std::string provider, std::string title = "", std::string content = "",
                 std::string engine = "") {
  SearchResult r;
  r.url = std::move(url);
  r.provider = std::move(provider);
  r.title = std::move(title);
  r.content = std::move(content);
  r.engine = std::move(engine);
  return r;
}

// A key ignores the scheme (http or https), letter case even in the path and query, the fragment,
// trailing slashes and the default port.
TEST(NormalizeUrlKey, KeysOfTheSamePageCoincide) {
  const std::string key = normalize_url_key("https://example.com/path?q=1");
  for (const char* same : {"http://EXAMPLE.com/path?q=1", "https://example.com/Path?Q=1#section",
                           "https://example.com/path?q=1///", "HTTPS://example.com:443/path?q=1"}) {
    EXPECT_EQ(normalize_url_key(same), key) << same;
  }
  // Pinning the literal keeps the loop above from passing on keys that are merely equal, such as
  // empty ones; the next check shows that another path still gives another key.
  EXPECT_EQ(key, "https://example.com/path?q=1");
  EXPECT_NE(normalize_url_key("https://example.com/other"), key);
}

TEST(NormalizeUrlKey, EdgeForms) {
  struct Case {
    const char* url;
    const char* key;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://example.com/", "https://example.com"},          // every trailing slash goes
           {"https://a.example/r?to=http://b.example", "https://a.example/r?to=https://b.example"},
           {"  Not A URL  ", "not a url"},                            // unparsable: trimmed, lower-cased
           {"/relative/Path/", "/relative/path/"},                    // unparsable keeps its slashes
           {"https://ÉXAMPLE.org/Ü", "https://xn--xample-9ua.org/%c3%9c"},
           {"   ", ""},
       }) {
    EXPECT_EQ(normalize_url_key(c.url), c.key) << c.url;
  }
}

// Words under three characters are dropped, so "ab" and "a" go while "w01" counts. Outer commas,
// exclamation marks and brackets are trimmed, but hyphens and underscores belong to the word. Of
// the thirteen distinct words in the last check twelve are kept.
TEST(QueryTerms, LowerCasedTrimmedDistinctAndCapped) {
  EXPECT_EQ(query_terms("  Rust, RUST rust! (tokio) ab a"), (std::vector<std::string>{"rust", "tokio"}));
  EXPECT_EQ(query_terms("a b"), std::vector<std::string>{});
  EXPECT_EQ(query_terms("Città -x- __y__"), (std::vector<std::string>{"città", "-x-", "__y__"}));
  EXPECT_EQ(query_terms("w01 w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13").size(), 12u);
}

// A term counts once however often it occurs: three times "rust" is still one of three terms, 0.3.
// With no terms the score is 0 rather than a division by zero.
TEST(QueryOverlapScore, ShareOfTermsFoundTimesNineTenths) {
  const std::vector<std::string> terms = {"rust", "tokio", "async"};
  EXPECT_DOUBLE_EQ(query_overlap_score("RUST and Tokio", terms), 2.0 / 3.0 * 0.9);
  EXPECT_DOUBLE_EQ(query_overlap_score("rust rust rust", terms), 1.0 / 3.0 * 0.9);
  EXPECT_DOUBLE_EQ(query_overlap_score("nothing here", terms), 0.0);
  EXPECT_DOUBLE_EQ(query_overlap_score("anything", {}), 0.0);
}

// What follows the colon in "searx:..." and "news-rss:..." does not change the weight, while
// "wikipedia-api" misses the weight of "wikipedia" and gets 1.5, as the empty label does. Matching
// is case-sensitive, so "Searx:x" gets 1.5 too.
TEST(ProviderWeight, ByLabel) {
  struct Case {
    const char* provider;
    double weight;
  };
  for (const Case& c : std::initializer_list<Case>{{"searx:searx.example", 1.9},
                                                   {"searx", 1.9},
                                                   {"wikipedia", 1.75},
                                                   {"wikipedia-api", 1.5},
                                                   {"news-rss:IT", 1.7},
                                                   {"duckduckgo", 1.65},
                                                   {"direct-probe", 1.62},
                                                   {"bing-rss", 1.55},
                                                   {"ahmia", 1.5},
                                                   {"", 1.5},
                                                   {"Searx:x", 1.5}}) {
    EXPECT_EQ(provider_weight(c.provider), c.weight) << c.provider;
  }
  // Brave's weight is the double 1.9 - 0.08, one unit in the last place under 1.82.
  EXPECT_EQ(provider_weight("brave-html"), 1.9 - 0.08);
  // Shows that the difference from 1.82 is real, so writing 1.82 in place of the subtraction would
  // fail the check above.
  EXPECT_LT(provider_weight("brave-html"), 1.82);
}

TEST(RankAndDedup, WorkedExampleScoresTwoSixtyFive) {
  const std::string snippet(100, 'x');
  // "rust" stands only in the URL, which therefore counts towards the overlap, and "tokio" stands
  // nowhere: one term of two gives 0.5 * 0.9 = 0.45. The named engine and the 100-character
  // snippet add 0.15 each.
  auto ranked = rank_and_dedup({hit("https://docs.example/rust-guide", "searx:searx.example", "A guide", snippet,
                                    "google")},
                               10, "rust tokio");
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(ranked[0].score, 2.65);  // 1.9 + 0.15 + 0.15 + 0.45
  EXPECT_EQ(ranked[0].source_domain, "docs.example");
}

TEST(RankAndDedup, FirstOfTheSamePageWins) {
  auto ranked = rank_and_dedup({hit("http://Example.com/rust/", "bing-rss", "first rust"),
                                hit("https://example.com/rust#top", "searx:s", "second rust"),
                                hit("   ", "searx:s", "blank rust"),
                                hit("", "searx:s", "empty rust")},
                               10, "rust");
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(ranked[0].title, "first rust");
  EXPECT_EQ(ranked[0].url, "http://Example.com/rust/");  // kept as the provider gave it
}

// The count of earlier hits on a domain is taken before sorting. Counted after sorting by
// unpenalised score, the results would be 2.95 for searx, 2.62 for wikipedia and 2.24 for bing,
// with wikipedia ahead of bing.
TEST(RankAndDedup, SameDomainPenaltyFollowsInputOrder) {
  // bing first in input, searx second, wikipedia third, all on one host: penalties 0, -0.18, -0.36.
  auto ranked = rank_and_dedup({hit("https://a.example/1", "bing-rss", "rust one", "", "e"),
                                hit("https://a.example/2", "searx:s", "rust two", "", "e"),
                                hit("https://a.example/3", "wikipedia", "rust three", "", "e")},
                               10, "rust");
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].title, "rust two");
  EXPECT_EQ(ranked[0].score, 2.77);  // 1.9 + 0.15 + 0.9 - 0.18
  EXPECT_EQ(ranked[1].title, "rust one");
  EXPECT_EQ(ranked[1].score, 2.6);  // 1.55 + 0.15 + 0.9
  EXPECT_EQ(ranked[2].title, "rust three");
  EXPECT_EQ(ranked[2].score, 2.44);  // 1.75 + 0.15 + 0.9 - 0.36
}

// The two texts have different keys, so both survive deduplication. Neither yields a host, so both
// fall under "unknown": each loses 0.1, and the second also loses 0.18 for repeating that domain.
TEST(RankAndDedup, UnknownDomainsArePenalisedAndShareOneCount) {
  auto ranked = rank_and_dedup({hit("not a url", "ahmia", "rust"), hit("also not a url", "ahmia", "rust")}, 10,
                               "rust");
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].source_domain, "unknown");
  EXPECT_EQ(ranked[0].score, 2.3);   // 1.5 + 0.9 - 0.1
  EXPECT_EQ(ranked[1].score, 2.12);  // 1.5 + 0.9 - 0.18 - 0.1
}

// Both words of the query are too short to be terms. The overlap is then 0 and costs 0.3, but the
// relevance filter must not run, or a query of short words would never return a hit.
TEST(RankAndDedup, WithoutTermsEveryScoreCarriesTheLowOverlapPenaltyAndNothingIsFiltered) {
  auto ranked = rank_and_dedup({hit("https://a.example/", "duckduckgo", "x"), hit("https://b.example/", "ahmia", "y")},
                               10, "a b");
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].score, 1.35);  // 1.65 - 0.3
  EXPECT_EQ(ranked[1].score, 1.2);   // 1.5 - 0.3
}

// The first hit has the heaviest provider, an engine and a preset score of 9.0, yet it goes
// because "rust" is in none of its fields. Three hits remain, so a limit of 2 really cuts, and a
// limit of 0 means no results, not unlimited ones.
TEST(RankAndDedup, DropsHitsWithoutAnyTermAndCutsToTheLimit) {
  std::vector<SearchResult> input = {hit("https://a.example/", "searx:s", "unrelated", "", "e"),
                                     hit("https://b.example/", "ahmia", "about rust"),
                                     hit("https://c.example/", "ahmia", "more rust"),
                                     hit("https://d.example/", "ahmia", "rust again")};
  input[0].score = 9.0;  // any score from a provider is replaced
  auto ranked = rank_and_dedup(input, 10, "rust");
  ASSERT_EQ(ranked.size(), 3u);
  for (const auto& r : ranked) EXPECT_NE(r.title, "unrelated");

  EXPECT_EQ(rank_and_dedup(input, 2, "rust").size(), 2u);
  EXPECT_TRUE(rank_and_dedup(input, 0, "rust").empty());
}

// Both hits of the first pair score 1.5 + 0.9 = 2.4, and their titles sort the opposite way to
// their domains, so comparing titles first would fail.
TEST(RankAndDedup, EqualScoresOrderByDomainThenTitle) {
  // Different hosts, same score: the domain decides.
  auto by_domain = rank_and_dedup({hit("https://b.example/", "ahmia", "a rust"),
                                   hit("https://a.example/", "ahmia", "z rust")},
                                  10, "rust");
  ASSERT_EQ(by_domain.size(), 2u);
  EXPECT_EQ(by_domain[0].source_domain, "a.example");

  // Same host, same rounded score (brave 1.82 - ulp + 0.9 against news 2.0 + 0.9 - 0.18):
  // the title decides, whatever the input order.
  auto by_title = rank_and_dedup({hit("https://x.example/1", "brave-html", "b rust"),
                                  hit("https://x.example/2", "news-rss:US", "a rust", std::string(81, 'c'), "e")},
                                 10, "rust");
  ASSERT_EQ(by_title.size(), 2u);
  EXPECT_EQ(by_title[0].score, 2.72);
  EXPECT_EQ(by_title[1].score, 2.72);
  // This hit came second in the input: 1.7 + 0.15 + 0.15 + 0.9 - 0.18 = 2.72, where engine and
  // snippet make up for the domain penalty. Ordering must compare rounded scores, as the unrounded
  // brave sum starts from a weight just under 1.82.
  EXPECT_EQ(by_title[0].title, "a rust");
}

TEST(RankAndDedup, BlankSourceDomainIsFilledFromTheUrl) {
  auto given = hit("https://www.Example.org/page", "ahmia", "rust");
  given.source_domain = "  ";
  auto kept = hit("https://other.example/", "ahmia", "rust");
  kept.source_domain = "provider-said.example";
  auto ranked = rank_and_dedup({given, kept}, 10, "rust");
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].source_domain, "provider-said.example");
  EXPECT_EQ(ranked[1].source_domain, "www.example.org");
}

}  // namespace
}  // namespace discovery
