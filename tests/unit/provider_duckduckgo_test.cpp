// DuckDuckGo: redirect-link decoding, the lite and html page parsers, and the
// lite-then-html fetch against a loopback server.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/fake_http_server.hpp"
#include "common/text.hpp"
#include "providers/duckduckgo.hpp"
#include "providers/providers.hpp"
#include "../support/fixture.hpp"

namespace discovery::providers {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

// Serves as the origin for the parser tests: relative and protocol-relative redirect links are
// accepted only in relation to it.
constexpr std::string_view kOrigin = "https://duckduckgo.com";

std::string fixture(const std::string& name) { return testing::read_fixture("duckduckgo/" + name); }

using testing::cancelled_token;

// Table test of the link rules. An empty expected string means the link is rejected, which the
// parsers treat as a link to skip.
TEST(DuckDuckGoHref, NormalizesRedirectsAndRejectsEverythingElse) {
  struct Case {
    std::string origin;
    std::string href;
    std::string expected;
  };
  // Case stores std::string, and a string_view does not convert to one implicitly, so the copy is
  // made once for all rows.
  const std::string o(kOrigin);
  // A redirect is unwrapped only if both its host and its /l/ path fit: evil.example with /l/
  // gives nothing, and so does duckduckgo.com with /y.js. Links that are already absolute http or
  // https pass through as they are, even one that points at /l/ with its uddg still encoded.
  const Case cases[] = {
      {o, "/l/?kh=-1&uddg=https%3A%2F%2Fexample.com%2Fpath%3Fa%3D1%26b%3D2", "https://example.com/path?a=1&b=2"},
      {o, "/l/?kh=-1&uddg=ftp%3A%2F%2Ffiles.example.com%2Fx", ""},
      {o, "/l/?uddg=ftp%3A%2F%2Fx&uddg=https%3A%2F%2Fy.example", "https://y.example"},  // first usable uddg
      {o, "/l/?uddg=https%3A%2F%2Fa.example%2Fa+b", "https://a.example/a b"},  // form data: "+" is a space
      {o, "/l/?kh=-1", ""},
      {o, "//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2F&rut=1", "https://a.example/"},
      {o, "//evil.example/l/?uddg=https%3A%2F%2Fa.example%2F", ""},
      {o, "//duckduckgo.com/y.js?uddg=https%3A%2F%2Fa.example%2F", ""},
      {o, "  https://example.com/x?y=1  ", "https://example.com/x?y=1"},
      {o, "https://duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example", "https://duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example"},
      {o, "http://plain.example/", "http://plain.example/"},
      {o, "/settings", ""},
      {o, "/l/", ""},
      {o, "", ""},
      {o, "javascript:void(0)", ""},
      // Written like addresses, but none: they would give results nobody can open.
      {o, "https://www.example.org</div>official website</a>", ""},
      {o, "/l/?uddg=https%3A%2F%2F%3Fq%3Dno-host&uddg=https%3A%2F%2Fb.example%2F", "https://b.example/"},
      {"http://127.0.0.1:8080", "//127.0.0.1:8080/l/?uddg=https%3A%2F%2Fa.example", "https://a.example"},
      {"", "/l/?uddg=https%3A%2F%2Fa.example", ""},  // no usable origin
  };
  for (const auto& c : cases) {
    // The function takes the href first and the origin second, the reverse of the field order in
    // Case. Both are strings, so the compiler would not catch a swap.
    EXPECT_EQ(duckduckgo::normalize_duckduckgo_href(c.href, c.origin), c.expected) << c.origin << " " << c.href;
  }
}

// Lite pages are parsed as one run of links and one run of snippets matched by position, so the
// numbering must also count links that yield no result.
TEST(DuckDuckGoParser, LitePairsSnippetsByLinkPosition) {
  const auto results = duckduckgo::parse_lite_results(fixture("lite.html"), 10, kOrigin, "https://lite.example/lite");
  ASSERT_EQ(results.size(), 3u);

  EXPECT_EQ(results[0].url, "https://doc.rust-lang.org/book/ch04-02-references-and-borrowing.html");
  EXPECT_EQ(results[0].title, "References and  Borrowing  - The Rust Programming Language");  // pieces joined by " "
  EXPECT_EQ(results[0].content,
            "A reference is like a pointer in that it's an address we can follow; the  borrow checker  makes sure "
            "it stays valid.");
  EXPECT_EQ(results[0].engine, "duckduckgo-lite");
  EXPECT_EQ(results[0].provider, "duckduckgo");
  EXPECT_EQ(results[0].source_domain, "doc.rust-lang.org");
  EXPECT_EQ(results[0].via, "clearnet");
  // The parser fetches nothing; the endpoint passed as the last argument is copied into the
  // results unchanged.
  EXPECT_EQ(results[0].endpoint, "https://lite.example/lite");
  EXPECT_FALSE(results[0].score.has_value());

  // The blank-titled second link is skipped but keeps its snippet number, so the third
  // link gets the third snippet.
  EXPECT_EQ(results[1].url, "https://rustc-dev-guide.example.org/borrow_check.html");
  // The three escaped bytes are the UTF-8 form of an en dash, which must come through unaltered.
  EXPECT_EQ(results[1].content,
            "The borrow check is Rust's \"secret sauce\" \xE2\x80\x93 it is tasked with enforcing a number of "
            "properties.");
  // Protocol-relative redirect; fewer snippets than links leaves the content empty.
  EXPECT_EQ(results[2].url, "https://users.example.org/t/borrow-101?page=2");
  EXPECT_EQ(results[2].title, "Borrow checker questions - users forum");
  EXPECT_EQ(results[2].content, "");

  // The cap counts kept results, not links seen. The fixture's second link is skipped, so a limit
  // of 2 has to read on to the third link to fill the second place.
  const auto capped = duckduckgo::parse_lite_results(fixture("lite.html"), 2, kOrigin, "e");
  ASSERT_EQ(capped.size(), 2u);
  EXPECT_EQ(capped[1].url, results[1].url);
}

// Html snippets are found by their place in the page instead of by number: near the link first,
// then within the result block around it.
TEST(DuckDuckGoParser, HtmlTakesSnippetsFromTheLinksParentOrItsResultBlock) {
  const auto results = duckduckgo::parse_html_results(fixture("html.html"), 10, kOrigin, "https://ddg.example/html");
  ASSERT_EQ(results.size(), 4u);
  // Absolute links on DuckDuckGo's own host (the ad's) are kept as they are. Its link sits
  // in a heading; the snippet beside the heading is in the same result block.
  EXPECT_EQ(results[0].url, "https://duckduckgo.com/y.js?ad_domain=ads.example&ad_provider=x");
  EXPECT_EQ(results[0].content, "An ad that reads like a result.");

  EXPECT_EQ(results[1].url, "https://doc.rust-lang.org/nomicon/borrow-splitting.html");
  EXPECT_EQ(results[1].title, "Splitting Borrows - The  Rustonomicon");
  // The doubled spaces are expected: text pieces keep their own edge spaces and are then joined by
  // another one.
  EXPECT_EQ(results[1].content,
            "The mutual exclusion property of mutable references can be very limiting when working with a  "
            "composite  structure.");
  EXPECT_EQ(results[1].engine, "duckduckgo-html");
  EXPECT_EQ(results[1].endpoint, "https://ddg.example/html");

  EXPECT_EQ(results[2].title, "Borrow checker - Wikipedia");
  EXPECT_EQ(results[2].content, "This snippet sits beside the heading, outside the link's parent.");
  // The ftp redirect is dropped; snippet pieces are trimmed, not collapsed.
  EXPECT_EQ(results[3].url, "https://questions.example.com/q/47");
  EXPECT_EQ(results[3].content, "Plain   snippet\n            across lines.");

  // The limit holds for the html parser too: one result from a page that has four.
  EXPECT_EQ(duckduckgo::parse_html_results(fixture("html.html"), 1, kOrigin, "e").size(), 1u);

  // A snippet is never taken from beyond the link's own result block: neither from the
  // next result nor from a page without result blocks.
  const auto strays = duckduckgo::parse_html_results(
      R"(<div class="results">
           <div class="result"><div class="result__body"><h2><a class="result__a" href="https://a.example/">First result</a></h2></div></div>
           <div class="result"><div class="result__body"><h2><a class="result__a" href="https://b.example/">Second result</a></h2>
             <a class="result__snippet">Second snippet</a></div></div>
         </div>
         <div class="resultsfree"><h2><a class="result__a" href="https://c.example/">Third result</a></h2>
           <a class="result__snippet">Not in a result block</a></div>)",
      10, kOrigin, "e");
  // All three links must survive even though two have no snippet; a missing snippet empties the
  // content but never drops the result.
  ASSERT_EQ(strays.size(), 3u);
  // The first block has no snippet of its own, and the one in the following block must not move up
  // to it.
  EXPECT_EQ(strays[0].content, "");
  EXPECT_EQ(strays[1].content, "Second snippet");
  EXPECT_EQ(strays[2].content, "");
}

// When the page has no marked result links, plain links are used instead, and the engine name
// records that. The title length then serves as the filter that keeps short navigation links out.
TEST(DuckDuckGoParser, HtmlFallbackKeepsUsableLinksWithLongTitles) {
  const auto results = duckduckgo::parse_html_results(fixture("html_fallback.html"), 10, kOrigin, "e");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].url, "https://doc.rust-lang.org/book/ch04-00-understanding-ownership.html");
  EXPECT_EQ(results[0].engine, "duckduckgo-html-fallback");
  EXPECT_EQ(results[0].content, "");
  EXPECT_EQ(results[1].url, "https://twelve.example.org/");  // 12 bytes is enough; 11 is not
  EXPECT_EQ(results[2].title, "The borrow checker, explained");
  // An absolute link to DuckDuckGo's own host is kept here as well, in line with the normalizing
  // rule above.
  EXPECT_EQ(results[3].url, "https://duckduckgo.com/about");

  EXPECT_EQ(duckduckgo::parse_html_results(fixture("html_fallback.html"), 2, kOrigin, "e").size(), 2u);
  // A page without links gives an empty list, which the search later reports as no results.
  EXPECT_TRUE(duckduckgo::parse_html_results("<html><body>blocked</body></html>", 10, kOrigin, "e").empty());
}

// The steps share one server and one Settings object. Each step relies on the replies set by the
// steps before it, so they cannot be reordered freely.
TEST(DuckDuckGoSearch, FallsBackFromLiteToHtmlAndReportsHtmlFailures) {
  FakeHttpServer server;
  Settings settings;
  // Both endpoints must be pointed at the local server; overriding only one would let the other
  // request leave the machine.
  settings.web_endpoints.at("duckduckgo_lite") = server.url("/lite/");
  settings.web_endpoints.at("duckduckgo_html") = server.url("/html/");
  // Protocol-relative redirect links name the configured origin's host.
  const std::string html_page = replace_all(fixture("html.html"), "//duckduckgo.com/l/",
                                            "//127.0.0.1:" + std::to_string(server.port()) + "/l/");
  server.on("/lite/", FakeResponse::text(503, "busy"));
  server.on("/html/", FakeResponse::html(html_page));

  // Lite answers 503: silently skipped, the html page is used.
  auto results = duckduckgo::search(settings, "rust borrow checker", 10, net::CancelToken());
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 4u);
  EXPECT_EQ((*results)[1].url, "https://doc.rust-lang.org/nomicon/borrow-splitting.html");
  // The reported endpoint has lost the trailing slash of the configured "/html/", although the
  // request itself, checked below, keeps it.
  EXPECT_EQ((*results)[1].endpoint, server.url("/html"));

  const auto requests = server.requests();
  // Exactly two requests, lite first: the failed lite page is not tried again before moving on.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/lite/");
  EXPECT_EQ(requests[1].path, "/html/");
  // Both pages must get the same query and the same browser-like headers, so one loop checks them.
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.query, "q=rust%20borrow%20checker&kl=wt-wt");
    EXPECT_EQ(request.header("User-Agent"), std::string(kBrowserUserAgent));
    EXPECT_EQ(request.header("Accept-Language"), "en-US,en;q=0.8");
  }

  // Lite with results: the html page is not asked.
  server.clear_requests();
  server.on("/lite/", FakeResponse::html(fixture("lite.html")));
  // The fixture has three usable lite results, so this also shows that the limit reaches the
  // parser through search().
  results = duckduckgo::search(settings, "rust", 2, net::CancelToken());
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(results->size(), 2u);
  EXPECT_EQ(results->front().endpoint, server.url("/lite"));
  // The count starts from the clear_requests() call above, so the html request of the first search
  // does not disturb it.
  EXPECT_EQ(server.request_count("/html/"), 0u);

  // Html failures are the provider's errors.
  server.on("/lite/", FakeResponse::text(503, "busy"));
  server.on("/html/", FakeResponse::text(503, "busy"));
  // With both pages failing, the message carries the html status.
  results = duckduckgo::search(settings, "rust", 10, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "duckduckgo provider failed: HTTP 503 Service Unavailable");

  // An abandoned search sends nothing.
  server.clear_requests();
  // Both pages still answer 503 at this point, so a failed search alone would prove little; the
  // zero request count is the real check.
  EXPECT_FALSE(duckduckgo::search(settings, "rust", 10, cancelled_token()).has_value());
  EXPECT_EQ(server.request_count(), 0u);

  // Lite still answers 503, yet the outcome is "no results": an html page that arrives but holds
  // no links outweighs the lite failure.
  server.on("/html/", FakeResponse::html("<html><body><p>No results.</p></body></html>"));
  results = duckduckgo::search(settings, "rust", 10, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "duckduckgo provider returned no results");
}

// The html page decides whether "no results" was a block: a challenge on the lite page
// alone is one of its silent failures.
TEST(DuckDuckGoSearch, ReportsAChallengePageAsABlock) {
  const std::string challenge =
      R"(<html><body><form id="challenge-form" action="//duckduckgo.com/anomaly.js" method="POST">)"
      R"(<div class="anomaly-modal__title">Unfortunately, bots use DuckDuckGo too.</div></form></body></html>)";
  const std::string empty = "<html><body><p>No results.</p></body></html>";
  const std::string kBlocked = "duckduckgo provider returned no results: blocked by a bot challenge page";
  const std::string kEmpty = "duckduckgo provider returned no results";
  struct Case {
    std::string lite;
    std::string html;
    std::string message;
  };
  // All four pairings of the two pages. The third row is the telling one: a challenge on lite
  // followed by a plain empty html page must not be reported as a block.
  const Case cases[] = {
      {challenge, challenge, kBlocked},
      {empty, challenge, kBlocked},
      {challenge, empty, kEmpty},
      {empty, empty, kEmpty},
  };
  FakeHttpServer server;
  Settings settings;
  settings.web_endpoints.at("duckduckgo_lite") = server.url("/lite/");
  settings.web_endpoints.at("duckduckgo_html") = server.url("/html/");
  // Setting both replies at the start of each round overwrites those of the round before, so one
  // server serves every row.
  for (const auto& c : cases) {
    server.on("/lite/", FakeResponse::html(c.lite));
    server.on("/html/", FakeResponse::html(c.html));
    const auto results = duckduckgo::search(settings, "rust", 10, net::CancelToken());
    ASSERT_FALSE(results.has_value());
    // The whole message is compared, because the empty text is a prefix of the blocked one and a
    // prefix match could not tell them apart.
    EXPECT_EQ(results.error().message, c.message);
  }
}

}  // namespace
}  // namespace discovery::providers
