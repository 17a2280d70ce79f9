// The web providers on the services' real answers (../shared/realpages): every result's
// title, target URL (DuckDuckGo's redirect links decoded) and content as the page shows
// them. Expected values were read off the pages. Content is compared as words and
// punctuation: a snippet's text pieces are joined with spaces, so "<b>Rust</b> is" reads
// "Rust  is" and "<b>Rust</b>." reads "Rust ." (see as_read).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/fake_http_server.hpp"
#include "../support/fixture.hpp"
#include "common/challenge.hpp"
#include "common/text.hpp"
#include "providers/brave.hpp"
#include "providers/duckduckgo.hpp"
#include "providers/feed.hpp"
#include "providers/google_news.hpp"
#include "providers/providers.hpp"
#include "providers/wikipedia.hpp"

namespace discovery::providers {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

constexpr std::string_view kDuckDuckGoOrigin = "https://duckduckgo.com";
// These paths are relative to the shared test data folder; DISCOVERY_READ_SHARED_OR_SKIP takes
// each one and declares a variable holding the file's text.
const std::string kLitePage = "realpages/duckduckgo-lite/ddgcli_q-rust-programming_2026-04-14.body.html";
const std::string kHtmlPage = "realpages/duckduckgo-html/ddgcli_q-rust-programming_2026-04-14.body.html";
const std::string kAnomalyPage = "realpages/duckduckgo-html/ddgcli_anomaly-interstitial_2026.html";
const std::string kBravePage = "realpages/brave/starify-links_react-github_dom-excerpt.html";
const std::string kNewsFeed = "realpages/googlenews-rss/celina_q-caffeine-sleep_2026-07.xml";
const std::string kWikipediaAnswer = "realpages/wikipedia/celina_list-search_caffeine-sleep_srlimit1_2026-07.json";

// One expected result, filled by position in the tables below. All four fields are strings, so
// swapping two values in a row still compiles and only shows up as a failed comparison.
struct Shown {
  std::string title;
  std::string url;
  // expect_shown compares this through as_read, which forgives spacing before punctuation; the
  // Google News test compares it exactly.
  std::string content;
  std::string domain;
};

// The snippets of the query "rust programming", as DuckDuckGo shows them on both pages.
namespace snippet {
// The eight results that both pages share are built from these strings, so a correction here
// changes the expectation for the lite and the html page at once.
const std::string kRustLang =
    "Rust is a fast, reliable, and productive programming language that can run on embedded devices, web "
    "services, and more. Learn how to get started, why Rust is different, and what companies are using it in "
    "production.";
// The closing " ..." belongs to the snippet as shown. as_read turns it into "enums...", which is
// why the expected text has to go through as_read just like the parsed one.
const std::string kWikipedia =
    "Rust is a general-purpose programming language. It is noted for its emphasis on performance, type safety, "
    "concurrency, and memory safety. Rust supports multiple programming paradigms. It was influenced by ideas "
    "from functional programming, including immutability, higher-order functions, algebraic data types, and "
    "pattern matching. It also supports object-oriented programming via structs, enums ...";
const std::string kW3Schools =
    "Rust is a popular programming language used to build everything from web servers to game engines. Rust is "
    "known for being very fast, and is similar to C and C++ in language.";
const std::string kHowToGeek =
    "So, you're getting into software development, and one elemental name keeps coming up: Rust. After "
    "experiencing that myself, I looked into the increasingly popular programming language. Here's what I "
    "learned about it, plus the steps it took to start writing Rust programs myself. Rust is a fast, safe "
    "programming language First created in 2006 by a Mozilla employee, Rust is a programming language ...";
const std::string kRustGuide =
    "Rust Guide Rust.Guide At Rust.Guide, our mission is to provide a comprehensive resource for programmers "
    "interested in the Rust programming language. We strive to offer high-quality content that covers all "
    "aspects of the software development lifecycle in Rust, from beginner tutorials to advanced techniques. Our "
    "goal is to foster a community of Rust enthusiasts who can learn from each other and ...";
const std::string kBook =
    "The Rust Programming Language The Rust Programming Language by Steve Klabnik, Carol Nichols, and Chris "
    "Krycho, with contributions from the Rust Community This version of the text assumes you're using Rust "
    "1.81.0 (released 2024-09-04) or later. See the \"Installation\" section of Chapter 1 to install or update "
    "Rust.";
const std::string kZenRows =
    "How is Rust being used in 2025? Let's see the latest statistics on developer adoption, tooling, and its "
    "hold in modern systems development and beyond.";
// The literal is split after \xA9 because a hex escape takes every hex digit that follows it. The
// "a" of "al" is such a digit, so joined up it would be read as part of the escape instead of as a
// letter.
const std::string kRustConf =
    "The original Rust programming language conference. Join Rustaceans in Montr\xC3\xA9" "al & online, "
    "September 8-11, 2026 for talks, workshops, and more.";
const std::string kLearn =
    "Find out how to get started with Rust, a safe, fast and concurrent language. Explore the documentation, "
    "books, courses and guides for different application domains and skills.";
const std::string kGeeks =
    "Rust is using Rust which means that all the standard compiler libraries are written in rust; there is a bit "
    "of use of the C programming language but most of it is Rust. The big project of Rust is \"servo\", It is a "
    "project to write out the totally parallel layout engine like Gecko in Firefox or WebKit in Safari.";
const std::string kW3Intro =
    "Why Learn Rust? It is one of the fastest-growing programming languages in the world Learning Rust makes it "
    "easier to pick up other languages like Java, Python, C++, and C#, because the syntax is similar. Rust is "
    "very fast Rust requires less memory compared to many other languages Rust is used to build web servers, "
    "creating games, operating systems, and much more!";
const std::string kProgramiz =
    "Rust is a fast, safe and modern programming language for systems programming. Learn Rust with free "
    "tutorials, interactive courses, videos and online compiler.";
}  // namespace snippet

// The Shown constants sit outside namespace snippet, and some share a name with their text
// (kHowToGeek, kRustGuide, kGeeks). The snippet:: prefix has to stay: without it the name would
// mean the Shown being defined.
const Shown kRustLangHome{"Rust Programming Language", "https://rust-lang.org/", snippet::kRustLang, "rust-lang.org"};
// The parentheses in the address are expected as plain characters, so decoding the redirect link
// must neither drop them nor leave them percent-encoded.
const Shown kRustWikipedia{"Rust (programming language) - Wikipedia",
                           "https://en.wikipedia.org/wiki/Rust_(programming_language)", snippet::kWikipedia,
                           "en.wikipedia.org"};
const Shown kW3SchoolsTutorial{"Rust Tutorial - W3Schools", "https://www.w3schools.com/rust/index.php",
                               snippet::kW3Schools, "www.w3schools.com"};
const Shown kHowToGeek{"What is Rust, and how do you get started programming with it?",
                       "https://www.howtogeek.com/what-is-the-rust-programming-language-and-how-to-get-started/",
                       snippet::kHowToGeek, "www.howtogeek.com"};
const Shown kRustGuide{"Rust Guide", "https://rust.guide/", snippet::kRustGuide, "rust.guide"};
// This address is plain http while the others use https. The comparison is exact, so the parser
// has to hand on the scheme it finds and not upgrade it.
const Shown kRustBook{"The Rust Programming Language", "http://rust-lang.github.io/book/", snippet::kBook,
                      "rust-lang.github.io"};
const Shown kLearnRust{"Learn Rust - Rust Programming Language", "https://rust-lang.org/learn/", snippet::kLearn,
                       "rust-lang.org"};
const Shown kGeeks{"Introduction to Rust Programming Language - GeeksforGeeks",
                   "https://www.geeksforgeeks.org/rust/introduction-to-rust-programming-language/", snippet::kGeeks,
                   "www.geeksforgeeks.org"};

// Order counts, since expect_shown compares by index. The lite page has ten results, eight of
// which are also on the html page, though not at the same places: the Rust Guide is fifth here and
// eighth there.
const std::vector<Shown> kLiteResults = {
    kRustLangHome,
    kRustWikipedia,
    kW3SchoolsTutorial,
    kHowToGeek,
    kRustGuide,
    kRustBook,
    {"Is Rust Still Surging in 2026? Usage and Ecosystem Insights", "https://www.zenrows.com/blog/rust-popularity",
     snippet::kZenRows, "www.zenrows.com"},
    {"RustConf 2026 - September 8-11 | Montreal + Online", "https://rustconf.com/", snippet::kRustConf,
     "rustconf.com"},
    kLearnRust,
    kGeeks,
};

// The html page also has ten results. The last two are its own, where the lite page has the
// ZenRows and RustConf entries instead.
const std::vector<Shown> kHtmlResults = {
    kRustLangHome,
    kRustWikipedia,
    kW3SchoolsTutorial,
    kHowToGeek,
    kLearnRust,
    kGeeks,
    kRustBook,
    kRustGuide,
    {"Introduction to Rust - W3Schools", "https://www.w3schools.com/rust/rust_intro.php", snippet::kW3Intro,
     "www.w3schools.com"},
    {"Learn Rust - Programiz", "https://www.programiz.com/rust", snippet::kProgramiz, "www.programiz.com"},
};

// The text as a reader takes it in: white space collapsed, and no space left in front of
// punctuation, where joining text pieces with spaces puts one after inline markup.
std::string as_read(std::string_view text) {
  // Collapsing comes first so that at most one space can stand before a mark. With two spaces, as
  // in "Rust  .", replacing " ." alone would still leave one behind.
  std::string out = collapse_whitespace(text);
  // Each mark is listed with its leading space and replaced by itself without it, so "Rust ."
  // becomes "Rust." and "enums ..." becomes "enums...".
  for (std::string_view mark : {" .", " ,", " ;", " :", " !", " ?"}) out = replace_all(out, mark, mark.substr(1));
  return out;
}

// Compares a parsed page with its table, row by row and in order. The ASSERT inside leaves only
// this helper, not the test that called it, so the caller's later checks still run after a size
// mismatch.
void expect_shown(const std::vector<SearchResult>& results, const std::vector<Shown>& shown,
                  const std::string& page) {
  // The sizes must agree before the loop, which runs over shown but also indexes results; a
  // shorter results vector would be read past its end.
  ASSERT_EQ(results.size(), shown.size()) << page;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Adds the page and the result's place, counted from 1, to each failure message below, as the
    // expectations themselves do not say which row they were on.
    SCOPED_TRACE(page + " result " + std::to_string(i + 1));
    EXPECT_EQ(results[i].title, shown[i].title);
    EXPECT_EQ(results[i].url, shown[i].url);
    // Both sides are normalised, so the tables can keep the text as a person reads it while the
    // parser may leave a space where markup ended.
    EXPECT_EQ(as_read(results[i].content), as_read(shown[i].content));
    EXPECT_EQ(results[i].source_domain, shown[i].domain);
  }
}

// Runs both DuckDuckGo parsers through the same checks: the full list against its table, the
// labels on each result, then the limit.
TEST(RealPages, DuckDuckGoResultPages) {
  struct Case {
    std::string page;
    // A plain function pointer, so both parsers must keep this signature: page text, result limit,
    // site origin and endpoint. Default arguments do not apply through a pointer, hence all four
    // are passed in each call.
    std::vector<SearchResult> (*parse)(std::string_view, std::size_t, std::string_view, std::string_view);
    std::string endpoint;
    std::string engine;
    // Points at one of the tables at namespace scope, which outlive the test, so the rows are not
    // copied.
    const std::vector<Shown>* shown;
  };
  const Case cases[] = {
      {kLitePage, duckduckgo::parse_lite_results, "https://lite.duckduckgo.com/lite", "duckduckgo-lite",
       &kLiteResults},
      {kHtmlPage, duckduckgo::parse_html_results, "https://duckduckgo.com/html", "duckduckgo-html", &kHtmlResults},
  };
  for (const auto& c : cases) {
    // The macro declares page as the file's content, while c.page is only its path. The path is
    // what the failure messages show.
    DISCOVERY_READ_SHARED_OR_SKIP(page, c.page);
    // The limit of 40 is well above the ten results on either page, so the size check in
    // expect_shown also catches extra entries, such as an advert taken for a result.
    const auto results = c.parse(page, 40, kDuckDuckGoOrigin, c.endpoint);
    expect_shown(results, *c.shown, c.page);
    for (const auto& result : results) {
      EXPECT_EQ(result.engine, c.engine);
      EXPECT_EQ(result.provider, "duckduckgo");
      // The endpoint is not read from the page: the parser copies the argument it was given into
      // each result.
      EXPECT_EQ(result.endpoint, c.endpoint);
    }
    // The provider's limit cuts the page.
    EXPECT_EQ(c.parse(page, 3, kDuckDuckGoOrigin, c.endpoint).size(), 3u);
  }
}

// Both parsers return nothing for the challenge page, just as they would for a search without
// hits. The difference has to come from search(), which the second half checks through the wording
// of its error.
TEST(RealPages, DuckDuckGoAnomalyPageIsABlockNotAnEmptySearch) {
  DISCOVERY_READ_SHARED_OR_SKIP(anomaly, kAnomalyPage);
  // The endpoint "e" is a filler, since no result comes back that could carry it.
  EXPECT_TRUE(duckduckgo::parse_html_results(anomaly, 40, kDuckDuckGoOrigin, "e").empty());
  EXPECT_TRUE(duckduckgo::parse_lite_results(anomaly, 40, kDuckDuckGoOrigin, "e").empty());

  // Served for both pages, as DuckDuckGo does to a client it takes for a robot.
  FakeHttpServer server;
  Settings settings;
  // Both endpoints are pointed at the local fake server, so search() gets its answers from the
  // responses registered below.
  settings.web_endpoints.at("duckduckgo_lite") = server.url("/lite/");
  settings.web_endpoints.at("duckduckgo_html") = server.url("/html/");
  server.on("/lite/", FakeResponse::html(anomaly));
  server.on("/html/", FakeResponse::html(anomaly));
  auto results = duckduckgo::search(settings, "rust serde derive", 10, net::CancelToken());
  // Checked before error() is read, because the error exists only when there is no value. The test
  // stops here if search() unexpectedly succeeds.
  ASSERT_FALSE(results.has_value());
  // With both pages blocked the message names the challenge. This suffix is all that tells a
  // caller a block from an empty search, so the whole text is compared.
  EXPECT_EQ(results.error().message, "duckduckgo provider returned no results: blocked by a bot challenge page");
  // The lite page's block alone is silent: the html page's answer decides
  // (tests/e2e/web_realpages_e2e.sh serves the real result page behind it).
  server.on("/html/", FakeResponse::html("<html><body><p>No results.</p></body></html>"));
  // Only the answer for /html/ was replaced; /lite/ still serves the challenge page. The message
  // must now lose its "blocked by" part.
  results = duckduckgo::search(settings, "rust serde derive", 10, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "duckduckgo provider returned no results");
}

TEST(RealPages, BraveResultWithItsDescription) {
  DISCOVERY_READ_SHARED_OR_SKIP(page, kBravePage);
  // This parser wraps its results, unlike the DuckDuckGo ones, so value() unwraps them before the
  // comparison.
  const auto results = brave::kEngine.parse(page, 40, {}).value();
  // The info box beside the result is not a web result.
  expect_shown(results,
               {{"GitHub - react/react: The library for web and native user interfaces. \xC2\xB7 GitHub",
                 "https://github.com/react/react",
                 "The library for web and native user interfaces. Contribute to react/react development by creating "
                 "an account on GitHub.",
                 "github.com"}},
               kBravePage);
  // The counterpart of the anomaly test: a genuine result page must not be mistaken for a
  // challenge.
  EXPECT_FALSE(looks_like_bot_challenge(page));
}

// Checks the feed at two levels: the provider's results, cut at its limit and labelled, and then
// the raw items of the whole feed from parse_rss_items.
TEST(RealPages, GoogleNewsFeed) {
  DISCOVERY_READ_SHARED_OR_SKIP(feed, kNewsFeed);
  const auto results = google_news::parse_results(feed, 40, "US");
  // The feed holds 100 items, as the count further down shows, so 40 here is the limit at work and
  // not the end of the data.
  ASSERT_EQ(results.size(), 40u);
  // Spot checks by zero-based index: the first two, one from the middle and 39, the last that the
  // limit lets through. Content is the title with the dash before the source replaced by a space:
  // "What does caffeine do to our sleep? - EurekAlert!" gives "What does caffeine do to our sleep?
  // EurekAlert!".
  const std::pair<std::size_t, Shown> rows[] = {
      {0,
       {"Caffeine reversed memory problems caused by sleep deprivation - ScienceDaily",
        "https://news.google.com/rss/articles/"
        "CBMib0FVX3lxTFBNOWNTSjE2QWQ2X3pnN0VMUjVId3NQNXJYb0JHLXptSVlyOUlfVjBoX3I4ZmZwU3VrNnhlRUU2blhmbC1hNDI0aENCV0"
        "owRHc2S3MxVzJNMFV3ZXJLOVBjQTBBUTdIN2tFS0lZbkNQUQ?oc=5",
        "Caffeine reversed memory problems caused by sleep deprivation ScienceDaily", "news.google.com"}},
      {1,
       {"What does caffeine do to our sleep? - EurekAlert!",
        "https://news.google.com/rss/articles/"
        "CBMiXEFVX3lxTE9LNjBQbXROeXF5eG52ZE1ndF9aTVozV0kyOXp2TElmZU9rOGlvVVdwOTJuMnR6dnpIemxneU9jZ2F0N2tWN19kcWtjQjk4"
        "U2taMG4xZ1J4TFlfVkEz?oc=5",
        "What does caffeine do to our sleep? EurekAlert!", "news.google.com"}},
      {30,
       {"Sleep Loss Disrupts This Cognitive Function Most & Caffeine Reverses It - MindBodyGreen",
        "https://news.google.com/rss/articles/"
        "CBMiogFBVV95cUxPckk2V2JmWHNvS0xyYTE5N2xULUplckJkdWJ1alRCbEdGdG1IM092M2JIcTN2QzhTb19wMTNDOS1DZWYwanVkYWFLcU"
        "Nxa1VHV0U0dmlkaXRjNDRGNmp0UFcxYjh6VGlQNmg1dnFGd2dGVHc5X2w5Q29EMjlSSllCOGNKQTJXdS1uMFRqMU4td0ZzYlJ3VDQ5V2xh"
        "dDFGa1ZkVmc?oc=5",
        "Sleep Loss Disrupts This Cognitive Function Most & Caffeine Reverses It MindBodyGreen", "news.google.com"}},
      {39,
       {"Caffeine Disrupts Sleep Quality Even With Eight Hours of Rest, Study Finds - geneonline.com",
        "https://news.google.com/rss/articles/"
        "CBMiowFBVV95cUxNSkMyU0tOUmMxaXdnNE1neHRCdkFZT3d5RlhpNmtHa2YwYU9acU82OGV4U0NxSXU2aDlKY0hHbmxXUWxMa04zS3hUcW"
        "liVlhhYWl3SDh2eE1vNjZMS0ZhUHZwbVIwMmNsU2gtTXM4SURYNDdLUnd5LTMyaU1rZ1REZTV3akFPN1kwVE94V0Fic0YxemstOUhYN01R"
        "Sk41RVVicnFz?oc=5",
        "Caffeine Disrupts Sleep Quality Even With Eight Hours of Rest, Study Finds geneonline.com",
        "news.google.com"}},
  };
  for (const auto& [index, shown] : rows) {
    SCOPED_TRACE("news item " + std::to_string(index + 1));
    EXPECT_EQ(results[index].title, shown.title);
    EXPECT_EQ(results[index].url, shown.url);
    EXPECT_EQ(results[index].content, shown.content);
    // The links lead to Google's own article addresses, so the domain is news.google.com and not
    // the publisher's, whose name appears only in the text.
    EXPECT_EQ(results[index].source_domain, shown.domain);
    // Both labels derive from the "US" passed to the parser: in lower case at the end of the
    // engine, unchanged in the provider.
    EXPECT_EQ(results[index].engine, "google-news-rss-us");
    EXPECT_EQ(results[index].provider, "news-rss:US");
  }

  // Every item of the feed shows "<headline> - <source>" as its title and the headline
  // linked, two no-break spaces, then the source as its description.
  const auto items = parse_rss_items(feed, 1000);
  // The limit of 1000 lies far above the count, so this is the true size of the feed. It also
  // guards the fixed indexes 76, 99 and 40 used below.
  ASSERT_EQ(items.size(), 100u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE("feed item " + std::to_string(i + 1) + ": " + items[i].title);
    // The source may hold " - " itself ("ABC News - Breaking News, ..."), so any of the
    // title's dashes may be the one before the source.
    bool headline_and_source = false;
    // Tries each " - " from left to right and stops at the first that fits. Searching on from dash
    // + 1 makes each round move forward, and npos ends the loop when no dash is left.
    for (std::size_t dash = items[i].title.find(" - "); dash != std::string::npos && !headline_and_source;
         dash = items[i].title.find(" - ", dash + 1)) {
      // Rebuilds the description for this dash: the text before it, one space, then the text after
      // the three characters of " - ". For "A - B" the dash is at 1 and the result is "A B". One
      // plain space suffices because the parser has already collapsed the two no-break spaces.
      headline_and_source =
          items[i].description == items[i].title.substr(0, dash) + " " + items[i].title.substr(dash + 3);
    }
    EXPECT_TRUE(headline_and_source) << items[i].description;
    EXPECT_TRUE(items[i].link.starts_with("https://news.google.com/rss/articles/"));
  }
  // This title has a dash inside the headline as well as the one before the source, the case for
  // which the loop above tries more than one position.
  EXPECT_EQ(items[76].title,
            "Not blue light or caffeine - sleep scientist reveals the habit she wishes more women would skip before "
            "bed - Woman & Home");
  EXPECT_EQ(items[99].title, "Nutrition Tips - the relationship between caffeine & sleep - army.mil");
  // Index 40 is the first item past the provider's limit, so only the raw items reach it. The
  // literal is split after \xA9 because the "d" of "dia" would otherwise count as a hex digit of
  // the escape.
  EXPECT_EQ(items[40].description,
            "What drinking coffee really does to your sleeping brain will leave you speechless Futura, le "
            "m\xC3\xA9" "dia qui explore le monde");
}

TEST(RealPages, WikipediaSearchAnswer) {
  DISCOVERY_READ_SHARED_OR_SKIP(answer, kWikipediaAnswer);
  const auto results = wikipedia::parse_results(answer, 5, "https://en.wikipedia.org");
  // On failure this prints the parser's own error and stops the test, so results is not
  // dereferenced without a value.
  ASSERT_TRUE(results.has_value()) << results.error().message;
  // The stored answer holds one hit, below the limit of 5. The check must come before front(),
  // which is undefined on an empty vector.
  ASSERT_EQ(results->size(), 1u);
  const SearchResult& hit = results->front();
  EXPECT_EQ(hit.title, "Caffeine-induced sleep disorder");
  // The address is the origin passed to the parser followed by /?curid= and the page's numeric id,
  // so it does not depend on how the title would be escaped.
  EXPECT_EQ(hit.url, "https://en.wikipedia.org/?curid=11064816");
  // The highlighting spans go; the text is otherwise as the API wrote it.
  EXPECT_EQ(hit.content,
            "Caffeine-induced sleep disorder was a psychiatric disorder identified as resulting from overconsumption "
            "of the stimulant caffeine. Caffeine is one of");
  EXPECT_EQ(hit.source_domain, "en.wikipedia.org");
  EXPECT_EQ(hit.engine, "wikipedia-api");
}

}  // namespace
}  // namespace discovery::providers
