// SearXNG: the JSON parser, the error summary, one instance with its retries against a
// fake server, and the pool (parallel then sequential phase, health marks, abandonment).
#include "providers/searx.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/fake_http_server.hpp"
#include "../support/fixture.hpp"
#include "common/text.hpp"
#include "providers/searx_pool.hpp"

namespace discovery::providers {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

[[maybe_unused]] const int kProxyFree = (testing::clear_proxy_environment(), 0);

// Back-off units of 20 ms instead of 500..700 ms; error bodies get 200 ms.
SearxTimings fast() {
  SearxTimings t;
  t.client_timeout = 3000ms;
  t.request_error_delay = 20ms;
  t.server_error_delay = 20ms;
  t.edge_error_delay = 20ms;
  t.error_body_wait = 200ms;
  return t;
}

std::string hits_json(int count, const std::string& prefix) {
  std::string json = R"({"query":"q","number_of_results":0,"results":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) json += ",";
    json += R"({"title":")" + prefix + std::to_string(i) + R"(","url":"https://)" + prefix + ".example/" +
            std::to_string(i) + R"(","content":"c","engine":"bing","score":1.5,"category":"general"})";
  }
  return json + R"(],"answers":[],"suggestions":["x"]})";
}

TEST(SearxParser, MapsHitsOfOneInstance) {
  const std::string body = R"({"results":[
      {"title":"Rust <b>lang</b>","url":"https://www.rust-lang.org/","content":"A <em>language</em>","engine":"duckduckgo","parsed_url":["https","www.rust-lang.org"]},
      {"url":"   ","title":"blank url"},
      {"url":"https://docs.rs/tokio"},
      {"title":"no url"}]})";
  auto hits = parse_searx_response(body, "https://searx.example:8443/base//", 10);
  ASSERT_TRUE(hits) << hits.error().message;
  ASSERT_EQ(hits->size(), 2u);
  const auto& first = (*hits)[0];
  EXPECT_EQ(first.title, "Rust <b>lang</b>");  // markup is kept
  EXPECT_EQ(first.url, "https://www.rust-lang.org/");
  EXPECT_EQ(first.content, "A <em>language</em>");
  EXPECT_EQ(first.engine, "duckduckgo");
  EXPECT_EQ(first.provider, "searx:searx.example");
  EXPECT_EQ(first.source_domain, "www.rust-lang.org");
  EXPECT_EQ(first.via, "searx");
  EXPECT_EQ(first.endpoint, "https://searx.example:8443/base");
  EXPECT_FALSE(first.score);
  EXPECT_EQ((*hits)[1].title, "");  // a hit without title is kept
  EXPECT_EQ((*hits)[1].engine, "");
}

TEST(SearxParser, RealisticAnswerWithInfoboxesAndUnknownMembers) {
  std::ifstream file(std::string(DISCOVERY_TESTDATA_DIR) + "/searx/results.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto hits = parse_searx_response(text.str(), "https://searx.example/", 10);
  ASSERT_TRUE(hits) << hits.error().message;  // nulls in members this parser ignores are fine
  ASSERT_EQ(hits->size(), 2u);                 // the blank address is dropped
  EXPECT_EQ((*hits)[0].title, "Async Rust book");
  EXPECT_EQ((*hits)[0].engine, "google");
  EXPECT_EQ((*hits)[1].url, "https://tokio.rs/tokio/tutorial");
  EXPECT_EQ((*hits)[1].engine, "");
}

TEST(SearxParser, ValidAndInvalidAnswers) {
  struct Case {
    const char* body;
    bool valid;
    std::size_t hits;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"query":"x"})", true, 0},                                // no "results": no hits
           {R"({"results":[]})", true, 0},
           // a hit whose url is no address is passed over
           {R"({"results":[{"url":"https://www]a.example/"},{"url":"https://b.example/"}]})", true, 1},
           {R"({"results":[{"url":"https://a.example","content":null}]})", false, 0},
           {R"({"results":[{"url":"https://a.example","title":7}]})", false, 0},
           {R"({"results":[{"url":"https://a.example","engine":["x"]}]})", false, 0},
           {R"({"results":null})", false, 0},
           {R"({"results":["https://a.example"]})", false, 0},
           {R"([1,2])", false, 0},
           {"<!DOCTYPE html><html><body>Too many requests</body></html>", false, 0},
           {"", false, 0},
       }) {
    auto hits = parse_searx_response(c.body, "https://s.example", 10);
    EXPECT_EQ(hits.has_value(), c.valid) << c.body;
    if (hits) EXPECT_EQ(hits->size(), c.hits) << c.body;
    if (!hits) EXPECT_FALSE(hits.error().message.empty());
  }
}

TEST(SearxParser, CapsHitsAtTheCallersCapAndForty) {
  const std::string body = hits_json(60, "h");
  EXPECT_EQ(parse_searx_response(body, "https://s.example", 100)->size(), 40u);
  EXPECT_EQ(parse_searx_response(body, "https://s.example", 7)->size(), 7u);
}

TEST(SummarizeForError, CollapsedAndCut) {
  EXPECT_EQ(summarize_for_error(""), "(empty body)");
  EXPECT_EQ(summarize_for_error(" \n\t "), "(empty body)");
  EXPECT_EQ(summarize_for_error("<html>\n  <h1>Rate\tlimited</h1>\n</html>\n"), "<html> <h1>Rate limited</h1> </html>");
  std::string long_body;
  for (int i = 0; i < 400; ++i) long_body += "word ";  // 2,000 characters
  const auto summary = summarize_for_error(long_body);
  EXPECT_EQ(summary, long_body.substr(0, 180) + "...");
}

TEST(SearxEndpoint, SendsTheJsonSearchRequest) {
  FakeHttpServer server;
  server.on("/base/search", FakeResponse::json(hits_json(2, "a")));
  auto hits = web_search_single_endpoint(server.url("/base///"), "rust & tokio", 10, net::CancelToken{}, fast());
  ASSERT_TRUE(hits) << hits.error().message;
  EXPECT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].endpoint, server.url("/base"));
  ASSERT_EQ(server.request_count(), 1u);
  const FakeRequest request = server.requests()[0];
  EXPECT_EQ(request.query, "q=rust%20%26%20tokio&format=json&language=en-US");
  // What a public instance's limiter lets through: HTML admitted, gzip or deflate named.
  EXPECT_EQ(request.header("Accept"), "application/json, text/html;q=0.9");
  EXPECT_EQ(request.header("Accept-Encoding"), "gzip, deflate");
  EXPECT_EQ(request.header("Accept-Language"), "en-US,en;q=0.8");
  EXPECT_EQ(request.header("User-Agent"), "KovraDiscovery/0.3.0 searx");
}

TEST(SearxHtml, ReadsTheResultListOfTheResultPage) {
  const std::string page = testing::read_fixture("searx/results_page.html");
  const auto hits = parse_searx_html(page, "https://searx.example/base/", 10);
  // Read from the page: four articles in the result list, one of them a magnet link;
  // the infobox, the answer, the sidebar and the cache links are no results.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].title, "Tokio - An asynchronous Rust runtime");
  EXPECT_EQ(hits[0].url, "https://tokio.rs/");
  EXPECT_EQ(hits[0].content, "Tokio is an asynchronous runtime for the Rust programming language & more.");
  EXPECT_EQ(hits[0].engine, "duckduckgo");
  EXPECT_EQ(hits[0].provider, "searx:searx.example");
  EXPECT_EQ(hits[0].source_domain, "tokio.rs");
  EXPECT_EQ(hits[0].via, "searx");
  EXPECT_EQ(hits[0].endpoint, "https://searx.example/base");
  EXPECT_EQ(hits[1].title, "async-std");
  EXPECT_EQ(hits[1].content, "");  // the placeholder text is no snippet
  EXPECT_EQ(hits[1].engine, "brave");
  EXPECT_EQ(hits[2].url, "https://docs.rs/smol");
  EXPECT_EQ(hits[2].engine, "google");

  EXPECT_EQ(parse_searx_html(page, "https://searx.example", 1).size(), 1u);
  EXPECT_TRUE(parse_searx_html("<html><body><article class=result><h3><a href='https://x.example/'>x</a></h3>"
                               "</article></body></html>",
                               "https://searx.example", 10)
                  .empty());  // outside the result list
}

TEST(SearxHtml, FindsTheLinkToken) {
  struct Case {
    std::string page;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {R"(<link rel="stylesheet" href="/client8k2m4q9z0a1b7c3d.css" type="text/css">)",
       "https://s.example/client8k2m4q9z0a1b7c3d.css"},
      {R"(<link rel="stylesheet" href="client8k2m4q9z0a1b7c3d.css">)",
       "https://s.example/base/client8k2m4q9z0a1b7c3d.css"},
      {R"(<link rel="stylesheet" href="/static/searxng.min.css"><link rel=stylesheet href="/clientabcdefghijklmnop.css">)",
       "https://s.example/clientabcdefghijklmnop.css"},
      {R"(<link rel="stylesheet" href="/clientABCDEFGHIJKLMNOP.css">)", std::nullopt},  // lower case only
      {R"(<link rel="stylesheet" href="/client123.css">)", std::nullopt},                 // 16 characters
      {R"(<link rel="icon" href="/client8k2m4q9z0a1b7c3d.css">)", std::nullopt},         // not a stylesheet
      {"<html><body>no links</body></html>", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_link_token(c.page, "https://s.example/base/"), c.token) << c.page;
  }
}

// An instance as public instances answer today: JSON refused one way or another, the
// front page naming the link token, the HTML result page.
struct PublicInstance {
  FakeHttpServer server;
  std::string json_refusal;  // "403", "429" or "redirect"

  explicit PublicInstance(std::string refusal) : json_refusal(std::move(refusal)) {
    const std::string front = R"(<html><head><link rel="stylesheet" href="/clientq1w2e3r4t5y6u7i8.css">)"
                              R"(</head><body><form id="search" action="/search"></form></body></html>)";
    server.on("/", FakeResponse::html(front));
    server.on("/clientq1w2e3r4t5y6u7i8.css", FakeResponse::text(200, "", "text/css"));
    server.on("/search", [this](const FakeRequest& request) {
      if (request.query.find("format=json") == std::string::npos) {
        return FakeResponse::html(testing::read_fixture("searx/results_page.html"));
      }
      if (json_refusal == "redirect") return FakeResponse::redirect(302, "/");
      return json_refusal == "429" ? FakeResponse::text(429, "Too Many Requests") : FakeResponse::text(403, "no");
    });
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request.target);
    return out;
  }
};

TEST(SearxEndpoint, RefusedJsonMovesOnToTheHtmlPageOnce) {
  forget_searx_instances();
  const std::string json = "/search?q=rust%20async&format=json&language=en-US";
  const std::string html = "/search?q=rust%20async&language=en-US";
  const std::string token = "/clientq1w2e3r4t5y6u7i8.css";
  struct Case {
    std::string refusal;
    std::vector<std::string> targets;  // a redirect lands on the front page, read once
  };
  const std::vector<Case> cases = {
      {"403", {json, "/", token, html}},
      {"429", {json, "/", token, html}},
      {"redirect", {json, "/", token, html}},
  };
  for (const auto& c : cases) {
    PublicInstance instance(c.refusal);
    const auto started = std::chrono::steady_clock::now();
    auto hits = web_search_single_endpoint(instance.server.base_url(), "rust async", 10, net::CancelToken{}, fast());
    ASSERT_TRUE(hits) << c.refusal << ": " << hits.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "a refusal is not waited out";
    ASSERT_EQ(hits->size(), 3u) << c.refusal;
    EXPECT_EQ((*hits)[0].url, "https://tokio.rs/");
    EXPECT_EQ((*hits)[0].endpoint, instance.server.base_url());
    EXPECT_EQ(instance.targets(), c.targets) << c.refusal;

    // Every request looks like the same browser-like client; the HTML search admits HTML.
    for (const auto& request : instance.server.requests()) {
      EXPECT_EQ(request.header("User-Agent"), "KovraDiscovery/0.3.0 searx") << request.target;
      EXPECT_EQ(request.header("Accept-Language"), "en-US,en;q=0.8") << request.target;
      EXPECT_EQ(request.header("Accept-Encoding"), "gzip, deflate") << request.target;
    }
    EXPECT_EQ(instance.server.requests().back().header("Accept"), "text/html,application/xhtml+xml;q=0.9,*/*;q=0.8");

    // The process remembers: the next search goes straight to the HTML page.
    auto again = web_search_single_endpoint(instance.server.base_url(), "rust async", 10, net::CancelToken{}, fast());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(instance.server.request_count(), c.targets.size() + 1) << c.refusal;
    EXPECT_EQ(instance.targets().back(), html);
  }
  forget_searx_instances();
}

TEST(SearxEndpoint, RefusedHtmlSearchSaysWhichRefusal) {
  forget_searx_instances();
  struct Case {
    FakeResponse html_answer;
    std::string message;  // after "SearX endpoint <base> "
  };
  const std::vector<Case> cases = {
      {FakeResponse::text(429, "Too Many Requests"),
       "HTTP 429 Too Many Requests (html search, json refused with HTTP 403 Forbidden): Too Many Requests"},
      {FakeResponse::redirect(302, "/"),
       "redirected the search to its front page (html search, json refused with HTTP 403 Forbidden)"},
      {FakeResponse::html("<html><body><form id=\"challenge-form\"></form></body></html>"),
       "blocked by a bot challenge page (html search, json refused with HTTP 403 Forbidden)"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server;
    server.on("/", FakeResponse::html("<html><body>front page</body></html>"));
    server.on("/search", [&](const FakeRequest& request) {
      return request.query.find("format=json") != std::string::npos ? FakeResponse::text(403, "no") : c.html_answer;
    });
    auto hits = web_search_single_endpoint(server.base_url(), "q", 10, net::CancelToken{}, fast());
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error().message, "SearX endpoint " + server.base_url() + " " + c.message);
  }
  forget_searx_instances();
}

TEST(SearxEndpoint, ErrorMessagesAndWhichStatusesAreRetried) {
  struct Case {
    FakeResponse response;
    int requests;
    std::string message;  // after "SearX endpoint <base> "
  };
  std::string big(2000, 'x');
  const std::vector<Case> cases = {
      {FakeResponse::text(404, "not\n here"), 1, "HTTP 404 Not Found (attempt 1/3): not here"},
      {FakeResponse::text(503, ""), 3, "HTTP 503 Service Unavailable (attempt 3/3): (empty body)"},
      {FakeResponse::text(522, "edge"), 3, "HTTP 522  (attempt 3/3): edge"},
      {FakeResponse::text(500, big), 3, "HTTP 500 Internal Server Error (attempt 3/3): " + big.substr(0, 180) + "..."},
      // An error body that cannot be read counts as empty; the status alone decides.
      {FakeResponse::cut_body(404, "partial", 100), 1, "HTTP 404 Not Found (attempt 1/3): (empty body)"},
      {FakeResponse::cut_body(503, "partial", 100), 3, "HTTP 503 Service Unavailable (attempt 3/3): (empty body)"},
      {FakeResponse::stalled_body(404, "partial"), 1, "HTTP 404 Not Found (attempt 1/3): (empty body)"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server;
    server.on("/search", c.response);
    auto hits = web_search_single_endpoint(server.base_url(), "q", 10, net::CancelToken{}, fast());
    ASSERT_FALSE(hits);
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(c.requests)) << c.message;
    // 522 has no standard phrase in every table; compare around it.
    const std::string expected = "SearX endpoint " + server.base_url() + " " + c.message;
    if (c.response.status == 522) {
      EXPECT_TRUE(hits.error().message.starts_with("SearX endpoint " + server.base_url() + " HTTP 522"))
          << hits.error().message;
      EXPECT_TRUE(hits.error().message.ends_with("(attempt 3/3): edge")) << hits.error().message;
    } else {
      EXPECT_EQ(hits.error().message, expected);
    }
  }
}

TEST(SearxEndpoint, BadBodiesAreNotRetried) {
  FakeHttpServer server;
  server.on("/html/search", FakeResponse::html("<html><body>Blocked</body></html>"));
  server.on("/big/search", FakeResponse::endless(std::string(65536, ' ')));
  auto html = web_search_single_endpoint(server.url("/html"), "q", 10, net::CancelToken{}, fast());
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().message.starts_with("Invalid SearXNG JSON from " + server.url("/html") + ": "))
      << html.error().message;

  // A body past the page limit is this endpoint's error, read no further.
  auto big = web_search_single_endpoint(server.url("/big"), "q", 10, net::CancelToken{}, fast());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message,
            "Invalid SearXNG JSON from " + server.url("/big") + ": Response exceeded 1500000 byte limit");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(SearxEndpoint, RequestErrorsAreRetriedThenReported) {
  std::string closed;
  {
    FakeHttpServer gone;
    closed = gone.base_url();
  }
  auto hits = web_search_single_endpoint(closed, "q", 10, net::CancelToken{}, fast());
  ASSERT_FALSE(hits);
  EXPECT_TRUE(hits.error().message.starts_with("SearX endpoint " + closed + " request error (attempt 3/3): "))
      << hits.error().message;
}

TEST(SearxBroker, ParallelInstancesInRankedOrderAllMarkedHealthy) {
  FakeHttpServer server;
  server.on("/p1/search", FakeResponse::json(hits_json(5, "a")));
  server.on("/p2/search", FakeResponse::json(R"({"results":[]})"));
  FakeResponse slow = FakeResponse::json(hits_json(3, "c"));
  slow.delay = 100ms;  // finishes last, still merged in start order
  server.on("/p3/search", slow);
  server.on("/p4/search", FakeResponse::json(hits_json(2, "d")));

  const std::vector<std::string> endpoints = {server.url("/p1/"), " " + server.url("/p2"), server.url("/p1"),
                                              server.url("/p3"), server.url("/p4"), "   "};
  auto hits = searx_search_broker(endpoints, "q", 10, 3, net::CancelToken{}, fast());
  ASSERT_TRUE(hits) << hits.error().message;
  ASSERT_EQ(hits->size(), 8u);
  EXPECT_EQ((*hits)[0].title, "a0");
  EXPECT_EQ((*hits)[4].title, "a4");
  EXPECT_EQ((*hits)[5].title, "c0");
  EXPECT_EQ(server.request_count("/p4/search"), 0u);  // hits in the parallel phase: no sequential phase

  const auto health = endpoint_health_snapshot();
  for (const char* path : {"/p1", "/p2", "/p3"}) {
    ASSERT_TRUE(health.contains(server.url(path))) << path;
    EXPECT_EQ(health.at(server.url(path)).successes, 1u);
  }
  EXPECT_FALSE(health.contains(server.url("/p4")));
}

TEST(SearxBroker, SequentialPhaseStopsAtTheFirstInstanceWithHits) {
  FakeHttpServer server;
  server.on("/f1/search", FakeResponse::text(404, "gone"));
  server.on("/f2/search", FakeResponse::html("<html>not json</html>"));
  server.on("/f3/search", FakeResponse::text(403, "denied"));
  server.on("/ok/search", FakeResponse::json(hits_json(2, "ok")));
  server.on("/never/search", FakeResponse::json(hits_json(2, "never")));
  const std::vector<std::string> endpoints = {server.url("/f1"), server.url("/f2"), server.url("/f3"),
                                              server.url("/ok"), server.url("/never")};
  auto hits = searx_search_broker(endpoints, "q", 10, 3, net::CancelToken{}, fast());
  ASSERT_TRUE(hits) << hits.error().message;
  EXPECT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].title, "ok0");
  EXPECT_EQ(server.request_count("/never/search"), 0u);

  const auto health = endpoint_health_snapshot();
  const auto& failed = health.at(server.url("/f1"));
  EXPECT_EQ(failed.failures, 1u);
  EXPECT_EQ(failed.last_error, "SearX endpoint " + server.url("/f1") + " HTTP 404 Not Found (attempt 1/3): gone");
}

TEST(SearxBroker, EveryFailureIsListed) {
  FakeHttpServer server;
  server.on("/x/search", FakeResponse::text(404, "gone"));
  server.on("/y/search", FakeResponse::json(R"({"results":[]})"));
  const std::vector<std::string> endpoints = {server.url("/x"), server.url("/y")};
  auto hits = searx_search_broker(endpoints, "q", 10, 3, net::CancelToken{}, fast());
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().message, "all searx endpoints failed: " + server.url("/x") + " -> SearX endpoint " +
                                      server.url("/x") + " HTTP 404 Not Found (attempt 1/3): gone");

  auto none = searx_search_broker({}, "q", 10, 3, net::CancelToken{}, fast());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "all searx endpoints failed: unknown failure");
}

TEST(SearxBroker, AbandonedSearchReturnsAtOnceAndRecordsNothing) {
  FakeHttpServer server;
  FakeResponse late = FakeResponse::json(hits_json(1, "late"));
  late.delay = 300ms;
  server.on("/late/search", late);
  net::CancelToken cancel;
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(50ms);
    cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto hits = searx_search_broker({server.url("/late")}, "q", 10, 3, cancel, fast());
  const auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  EXPECT_FALSE(hits);
  EXPECT_LT(took, 250ms);
  // The endpoint task runs to its end on its own token, but its outcome is dropped.
  ASSERT_TRUE(server.wait_for_requests(1));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(endpoint_health_snapshot().contains(server.url("/late")));
}

}  // namespace
}  // namespace discovery::providers

namespace discovery::providers {
namespace {

TEST(SearxParser, AReadingErrorQuotesWholeCharactersOnly) {
  // The JSON reader stops at the first byte of U+FFFD and quotes it; the message is text.
  const auto parsed = parse_searx_response("\xEF\xBF\xBD", "https://searx.example", 10);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(is_valid_utf8(parsed.error().message)) << parsed.error().message;
  EXPECT_NE(parsed.error().message.find("last read: '\xEF\xBF\xBD'"), std::string::npos) << parsed.error().message;
}

}  // namespace
}  // namespace discovery::providers
