// The direct site probe: words and candidate addresses, the page title and snippet
// readers, and the probe itself against a fake server.
#include "search/direct_probe.hpp"

#include <gtest/gtest.h>

#include "../support/fake_http_server.hpp"

namespace discovery {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// The initialiser runs before main, and so before any server or client in these tests is created.
// The comma operator discards the call's result and stores 0, which makes the call usable as a
// variable's initialiser.
[[maybe_unused]] const int kProxyFree = (testing::clear_proxy_environment(), 0);

// "Rust, lang!" gives the labels "rust" and "rustlang"; five domains each make ten addresses, with
// those of the first word leading. A single word has nothing to join and yields five. The second
// template shows that a placeholder used twice is filled in both places.
TEST(ProbeCandidates, FirstWordThenTheFirstTwoJoinedUnderFiveDomains) {
  EXPECT_EQ(probe_candidates("Rust, lang!", "https://{label}.{tld}"),
            (std::vector<std::string>{"https://rust.com", "https://rust.org", "https://rust.net", "https://rust.io",
                                      "https://rust.it", "https://rustlang.com", "https://rustlang.org",
                                      "https://rustlang.net", "https://rustlang.io", "https://rustlang.it"}));
  EXPECT_EQ(probe_candidates("wikipedia", "http://127.0.0.1:8080/{label}/{tld}/{label}"),
            (std::vector<std::string>{"http://127.0.0.1:8080/wikipedia/com/wikipedia",
                                      "http://127.0.0.1:8080/wikipedia/org/wikipedia",
                                      "http://127.0.0.1:8080/wikipedia/net/wikipedia",
                                      "http://127.0.0.1:8080/wikipedia/io/wikipedia",
                                      "http://127.0.0.1:8080/wikipedia/it/wikipedia"}));
}

// Repeats are compared after lower-casing, so "Rust rust RUST" becomes one "rust", but the last
// "rust" stays because "lang" stands between. Words with an accent or an underscore are dropped
// whole, as is the two-byte "ab"; a hyphen or a leading digit is allowed.
TEST(ProbeWords, OnlyAsciiLabelsOfThreeBytesWithoutConsecutiveRepeats) {
  struct Case {
    const char* query;
    std::vector<std::string> words;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Rust rust RUST lang rust", {"rust", "lang", "rust"}},
           {"über café x-ray foo_bar ab 7zip", {"x-ray", "7zip"}},
           {"!!! ?? ab cd", {}},
           {"", {}},
       }) {
    EXPECT_EQ(probe_words(c.query), c.words) << c.query;
  }
  // Without a usable word there is no label, hence no address to try.
  EXPECT_TRUE(probe_candidates("ab cd", "https://{label}.{tld}").empty());
}

// The tag is matched in either case, but one with attributes does not count. Lower-casing reaches
// beyond ASCII, since "ÄRA" becomes "ära". A blank or unclosed title gives no value instead of an
// empty string.
TEST(ExtractHtmlTitle, LowerCasedDecodedTrimmed) {
  struct Case {
    const char* page;
    std::optional<std::string> title;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"<html><head><TITLE>  Rock &amp; Roll ÄRA </Title></head></html>", "rock & roll ära"},
           {"<title lang=\"en\">With attributes</title>", std::nullopt},
           {"<p>no title</p>", std::nullopt},
           {"<title>   </title>", std::nullopt},
           {"<title>unclosed", std::nullopt},
           {"<title>First</title><title>Second</title>", "first"},
       }) {
    EXPECT_EQ(extract_html_title(c.page), c.title) << c.page;
  }
}

// An article wins over a longer paragraph beside it, and a blank article gives way to main. Among
// three articles "three" is expected: "one" is shorter and "other" has the same length but comes
// later. Script, style and template content never reaches the snippet.
TEST(ExtractTextSnippet, ReadableTextOfTheFirstSelectorThatHasAny) {
  struct Case {
    std::string page;
    std::string snippet;
  };
  // 300 bytes exceed the limit of 260 used below, so the result is 260 of them plus "...", 263 in
  // all; the dots are not counted against the limit.
  const std::string longer(300, 'y');
  for (const Case& c : std::vector<Case>{
           {"<body><nav>Menu</nav><article>Short <b>story</b></article><p>much longer body text here</p></body>",
            "Short story"},
           {"<article>one</article><article>three</article><article>other</article>", "three"},
           {"<article> </article><main>Main<script>var tracking = 1;</script> text</main>", "Main text"},
           {"<body><style>p{color:red}</style><div class=\"content\">In content</div><template>hidden</template></body>",
            "In content"},
           {"<body>\n  plain\n\n   words <script>alert(1)</script></body>", "plain words"},
           {"<body><p>" + longer + "</p></body>", std::string(260, 'y') + "..."},
           {"   \n ", ""},
           {"<body><script>only script</script></body>", ""},
       }) {
    EXPECT_EQ(extract_text_snippet_from_html(c.page, 260), c.snippet) << c.page;
  }
}

// With a limit of 2, the 404 from com is skipped, org and net are kept, and io must not be asked
// although it would answer.
TEST(DirectDomainProbe, TriesCandidatesInOrderAndKeepsPagesThatAnswer) {
  FakeHttpServer server;
  server.on("/rust/com", FakeResponse::text(404, "missing"));
  server.on("/rust/org", FakeResponse::html("<title>The Rust &amp; Co</title><body><main>Fast and safe</main></body>"));
  server.on("/rust/net", FakeResponse::html("<body><p>No title here</p></body>"));
  server.on("/rust/io", FakeResponse::html("<title>never asked</title>"));

  ProbeOptions options;
  options.url_template = server.url("/{label}/{tld}");
  options.client_timeout = 2000ms;
  auto found = direct_domain_probe("rust lang", 2, net::CancelToken{}, options);
  // An assertion is needed here because the lines below dereference found.
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->size(), 2u);

  const auto& first = (*found)[0];
  EXPECT_EQ(first.title, "the rust & co");
  EXPECT_EQ(first.url, server.url("/rust/org"));
  EXPECT_EQ(first.content, "Fast and safe");
  EXPECT_EQ(first.engine, "direct-domain-probe");
  EXPECT_EQ(first.provider, "direct-probe");
  // The host alone is reported, without the port that the server's address carries.
  EXPECT_EQ(first.source_domain, "127.0.0.1");
  EXPECT_EQ(first.via, "clearnet");
  EXPECT_FALSE(first.endpoint);
  EXPECT_FALSE(first.score);
  EXPECT_EQ((*found)[1].title, server.url("/rust/net"));  // no title: the address
  EXPECT_EQ((*found)[1].content, "No title here");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);  // stopped after two pages
  EXPECT_EQ(requests[0].path, "/rust/com");
  EXPECT_EQ(requests[2].path, "/rust/net");
  EXPECT_EQ(requests[0].header("User-Agent"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0 Safari/537.36");
}

TEST(DirectDomainProbe, AtMostThreePagesAndJoinedLabelsAfterTheFirstWord) {
  // The slash after "rustlang" in the prefix keeps the two labels apart: addresses of the first
  // word get status 500, and those of the joined label get a page.
  FakeHttpServer server([](const FakeRequest& request) {
    return request.path.starts_with("/rustlang/") ? FakeResponse::html("<title>t</title>")
                                                  : FakeResponse::text(500, "down");
  });
  ProbeOptions options;
  options.url_template = server.url("/{label}/{tld}");
  auto found = direct_domain_probe("Rust lang", 20, net::CancelToken{}, options);
  ASSERT_TRUE(found);
  // The caller asks for 20 pages and still gets 3, the probe's own ceiling.
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].url, server.url("/rustlang/com"));
  EXPECT_EQ((*found)[2].url, server.url("/rustlang/net"));
  EXPECT_EQ(server.request_count(), 8u);  // five first-word candidates, then three pages

  // A fresh server starts with no requests, so its count shows that a query without usable words
  // sends nothing. The outcome is an empty list and not an error.
  FakeHttpServer untouched;
  options.url_template = untouched.url("/{label}/{tld}");
  auto nothing = direct_domain_probe("?? ab", 5, net::CancelToken{}, options);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  EXPECT_EQ(untouched.request_count(), 0u);
}

}  // namespace
}  // namespace discovery
