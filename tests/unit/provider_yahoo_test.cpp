// Yahoo: the result page's web results with their redirect links decoded, on the real page
// (../shared/realpages) and on small pages written here, and the request the engine sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/fake_http_server.hpp"
#include "../support/fixture.hpp"
#include "providers/providers.hpp"
#include "providers/yahoo.hpp"

namespace discovery::providers {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

const std::string kRealPage = "realpages/yahoo/nook_q-sourdough-starter_2026-11.html";

std::vector<SearchResult> parse(std::string_view page, std::size_t max = 40) {
  auto results = yahoo::kEngine.parse(page, max, {});
  EXPECT_TRUE(results.has_value());
  return results.value_or(std::vector<SearchResult>{});
}

// One web result as the page marks it up: the link (with the site's name and address
// beside the heading) in the title block, then the text block.
std::string result(const std::string& href, const std::string& title, const std::string& text) {
  return R"(<div class="dd algo algo-sr"><div class="compTitle options-toggle"><a href=")" + href +
         R"("><div class="d-ib"><span>Site</span>https://site.example › page</div><h3 class="title"><span>)" + title +
         R"(</span></h3></a></div><div class="compText"><p>)" + text + "</p></div></div>";
}

std::string page_of(const std::string& results) { return "<html><body><div id='web'>" + results + "</div></body></html>"; }

TEST(YahooParser, RealPageEveryResultAsThePageShowsIt) {
  DISCOVERY_READ_SHARED_OR_SKIP(page, kRealPage);
  struct Shown {
    std::string title, url, content, domain;
  };
  // Read off the page: each result's heading, the target its redirect link names, and its
  // first text block as a browser shows it (a rich block's open tab for the third).
  const std::vector<Shown> shown = {
      {"Sourdough Starter Recipe | King Arthur Baking",
       "https://www.kingarthurbaking.com/recipes/sourdough-starter-recipe",
       "Sep 8, 2026 \xC2\xB7 Learn how to make your own sourdough starter with this easy and reliable method. Follow "
       "the steps to combine flour and water, discard and feed, and store your starter for ongoing baking.",
       "www.kingarthurbaking.com"},
      {"How to Make Sourdough Starter (With Step-by-Step)",
       "https://www.marthastewart.com/how-to-make-sourdough-starter-8547141",
       "Mar 9, 2026 \xC2\xB7 Learn how to make sourdough starter and use it to leaven sourdough breads and pastries "
       "like croissants and focaccia with our step-by-step guide.",
       "www.marthastewart.com"},
      {"Beginner Sourdough Starter Recipe - The Clever Carrot",
       "https://www.theclevercarrot.com/2019/03/beginner-sourdough-starter-recipe/",
       "Sourdough is more than just a recipe; it\xE2\x80\x99s anunderstanding. So before we dive in, "
       "let\xE2\x80\x99s define. Simply put: a sourdough starter is a live fermented culture of fresh flour and "
       "water. With adequate time, temperature and care, the culture will begin to ferment and cultivate the "
       "natural yeasts found in our environment. A small portion of sourdough star...",
       "www.theclevercarrot.com"},
      {"Easy Sourdough Starter Recipe for Beginners", "https://farmhouseharvest.net/sourdough-starter/",
       "Nov 4, 2025 \xC2\xB7 Craving the tangy magic of homemade sourdough bread? Look no further than your own "
       "bubbly sourdough starter! This recipe guides you through creating a 100% hydration starter, where equal "
       "parts flour and water nurture a vibrant colony of wild yeast and tangy lactobacillus bacteria.",
       "farmhouseharvest.net"},
      {"The Ultimate Sourdough Starter Guide - The Perfect Loaf",
       "https://www.theperfectloaf.com/guides/sourdough-starter/",
       "Nov 26, 2025 \xC2\xB7 Learn how to create, maintain, and use your sourdough starter for baking bread and "
       "discard recipes. Find out the best flour, water, and feeding ratios, and how to make a levain for each "
       "loaf.",
       "www.theperfectloaf.com"},
  };
  // The first result's seven sitelinks, the third's tabs, their "See full list" links and
  // the recipes in its table are no results of their own.
  const auto results = parse(page);
  ASSERT_EQ(results.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE("result " + std::to_string(i + 1));
    EXPECT_EQ(results[i].title, shown[i].title);
    EXPECT_EQ(results[i].url, shown[i].url);
    EXPECT_EQ(results[i].content, shown[i].content);
    EXPECT_EQ(results[i].source_domain, shown[i].domain);
    EXPECT_EQ(results[i].engine, "yahoo");
    EXPECT_EQ(results[i].provider, "yahoo");
    EXPECT_EQ(results[i].via, "clearnet");
  }
  EXPECT_EQ(parse(page, 2).size(), 2u);  // the call's limit cuts the page
}

// The redirector carries the target percent-encoded once: decoding once gives the target
// with its own escapes and query intact; an ordinary link stays as it is; a redirect that
// names no web page, and a link back into Yahoo's own pages, are no results.
TEST(YahooParser, ResultAddressesFromRedirectLinks) {
  const std::string redirector = "https://r.search.yahoo.com/_ylt=Awr;_ylu=Y29s/RV=2/RE=1793815196/RO=10/RU=";
  const std::string tracking = "/RK=2/RS=njnYrN4X-";
  const struct {
    std::string href;
    std::string url;  // empty: no result
  } cases[] = {
      {redirector + "https%3a%2f%2fbread.example%2fsearch%3fq%3dsour%2520dough%26lang%3dfr%23top" + tracking,
       "https://bread.example/search?q=sour%20dough&lang=fr#top"},
      {redirector + "http%3A%2F%2Fplain.example%2Fa%2Bb" + tracking, "http://plain.example/a+b"},
      // Bytes that are not text become U+FFFD: a result address is always valid UTF-8.
      {redirector + "https%3a%2f%2fbad.example%2f%FF" + tracking, "https://bad.example/\xEF\xBF\xBD"},
      {"  https://direct.example/page?a=1&b=2  ", "https://direct.example/page?a=1&b=2"},
      {redirector + "javascript%3aalert(1)" + tracking, ""},
      {"https://r.search.yahoo.com/_ylt=Awr/RV=2/RK=2/RS=x-", ""},
      {"/search?p=sourdough+starter&b=8", ""},
  };
  for (const auto& c : cases) {
    const auto results = parse(page_of(result(c.href, "Title", "Text")));
    if (c.url.empty()) {
      EXPECT_TRUE(results.empty()) << c.href;
    } else {
      ASSERT_EQ(results.size(), 1u) << c.href;
      EXPECT_EQ(results[0].url, c.url) << c.href;
    }
  }
}

TEST(YahooSearch, SendsABrowserRequestAndTellsABlockFromAnEmptyPage) {
  FakeHttpServer server;
  server.on("/search", FakeResponse::html(page_of(
                           result("https://r.search.yahoo.com/_ylt=A/RV=2/RU=https%3a%2f%2fone.example%2f/RK=2/RS=a-",
                                  "One result", "A <b>starter</b>, fed daily.") +
                           result("https://two.example/", "Two", ""))));
  Settings settings;
  settings.web_endpoints.at("yahoo") = server.url("/search");

  auto results = page_engine_search(yahoo::kEngine, settings, "sourdough starter", 10, net::CancelToken());
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].url, "https://one.example/");
  EXPECT_EQ((*results)[0].title, "One result");
  EXPECT_EQ((*results)[0].content, "A starter, fed daily.");
  EXPECT_EQ((*results)[0].endpoint, server.url("/search"));
  EXPECT_EQ((*results)[1].content, "");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/search");
  EXPECT_EQ(requests[0].query, "p=sourdough%20starter");
  EXPECT_EQ(requests[0].header("User-Agent"), std::string(kBrowserUserAgent));
  EXPECT_EQ(requests[0].header("Accept-Language"), std::string(kAcceptLanguage));
  EXPECT_NE(requests[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);

  // An empty page, a challenge page and a refusal are failures each saying which.
  const struct {
    FakeResponse answer;
    std::string error;
  } failures[] = {
      {FakeResponse::html("<html><body><div id='web'><ol class='reg searchCenterMiddle'></ol></div></body></html>"),
       "yahoo provider returned no results"},
      {FakeResponse::html(R"(<html><body><form action="/captcha/verify"><div class="g-recaptcha"></div></form></body></html>)"),
       "yahoo provider returned no results: blocked by a bot challenge page"},
      {FakeResponse::text(503, "busy"), "yahoo provider failed: HTTP 503 Service Unavailable"},
  };
  for (const auto& failure : failures) {
    server.on("/search", failure.answer);
    results = page_engine_search(yahoo::kEngine, settings, "sourdough", 10, net::CancelToken());
    ASSERT_FALSE(results.has_value()) << failure.error;
    EXPECT_EQ(results.error().message, failure.error);
  }
}

}  // namespace
}  // namespace discovery::providers
