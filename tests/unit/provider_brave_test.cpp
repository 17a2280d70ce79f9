// Brave Search: the result-page parser and the fetch, which must hand the parser
// decoded HTML when the server compresses its answer.
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/fake_http_server.hpp"
#include "providers/brave.hpp"
#include "providers/providers.hpp"
#include "../support/fixture.hpp"

namespace discovery::providers {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

std::string fixture(const std::string& name) { return testing::read_fixture("brave/" + name); }

// A valid gzip member made of stored (uncompressed) deflate blocks: enough to prove the
// body is decoded before parsing, without a compression library in the test.
std::string gzip_stored(const std::string& data) {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  crc ^= 0xFFFFFFFFu;
  auto le32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t offset = 0;
  do {
    const std::size_t length = std::min<std::size_t>(65535, data.size() - offset);
    const bool last = offset + length == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xFF);
    out += static_cast<char>((~length >> 8) & 0xFF);
    out.append(data, offset, length);
    offset += length;
  } while (offset < data.size());
  le32(out, crc);
  le32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

using testing::cancelled_token;

TEST(BraveParser, ReadsWebContainersOnly) {
  const auto results = brave::kEngine.parse(fixture("results.html"), 10, {}).value();
  ASSERT_EQ(results.size(), 4u);

  EXPECT_EQ(results[0].url, "https://doc.rust-lang.org/book/ch04-02-references-and-borrowing.html");
  EXPECT_EQ(results[0].title, "References and  Borrowing  - The Rust Book");
  EXPECT_EQ(results[0].content, "Nov 3, 2023 -  The  borrow checker  makes sure every reference is valid.");
  EXPECT_EQ(results[0].engine, "brave-html");
  EXPECT_EQ(results[0].provider, "brave-html");
  EXPECT_EQ(results[0].source_domain, "doc.rust-lang.org");
  EXPECT_EQ(results[0].via, "clearnet");

  // The relative related-searches link, the news and ad containers and the container
  // without an "l1" link are skipped. Without a title element the link text is the
  // title; the href is trimmed.
  EXPECT_EQ(results[1].url, "https://rustc-dev-guide.example.org/borrow_check.html");
  EXPECT_EQ(results[1].title, "MIR borrow check");
  EXPECT_EQ(results[1].content, "How the compiler checks borrows.");
  // A blank title element and a link without text.
  EXPECT_EQ(results[2].url, "https://users.example.org/t/42");
  EXPECT_EQ(results[2].title, "Result from Brave Search");
  EXPECT_EQ(results[2].content, "");
  EXPECT_EQ(results[3].url, "http://plain-http.example.org/borrowing");
  EXPECT_EQ(results[3].content, "");
}

// The description where the page puts it now: the generic snippet's content, without the
// age label in front; the older description element still comes first.
TEST(BraveParser, ContentFromTheGenericSnippetWithoutItsAgeLabel) {
  struct Case {
    std::string body;  // inside the web container, after its link
    std::string content;
  };
  const Case cases[] = {
      {R"(<div class="generic-snippet"><div class="content t-primary"><!--[0--><span class="t-secondary">1 month ago -</span><!--]--> <!---->The library for web interfaces.<!----></div></div>)",
       "The library for web interfaces."},
      {R"(<div class="generic-snippet"><div class="content">No age here, <strong>bold</strong> words.</div></div>)",
       "No age here,  bold  words."},
      // Only a leading age label goes; the same class later in the text is text.
      {R"(<div class="generic-snippet"><div class="content">Text <span class="t-secondary">kept</span> too.</div></div>)",
       "Text  kept  too."},
      {R"(<div class="snippet-description">Old place.</div><div class="generic-snippet"><div class="content">New place.</div></div>)",
       "Old place."},
      {R"(<div class="content">Not in a generic snippet.</div>)", ""},
  };
  for (const auto& c : cases) {
    const std::string page = R"(<div class="snippet" data-type="web"><a class="l1" href="https://r.example/">)"
                             R"(<div class="title">R</div></a>)" + c.body + "</div>";
    const auto results = brave::kEngine.parse(page, 10, {}).value();
    ASSERT_EQ(results.size(), 1u) << c.body;
    EXPECT_EQ(results[0].content, c.content) << c.body;
  }
}

TEST(BraveParser, StopsAtTheLimitAndFindsNothingOnACaptchaPage) {
  std::string page = "<html><body>";
  for (int i = 0; i < 50; ++i) {
    page += "<div class=\"snippet\" data-type=\"web\"><a class=\"l1\" href=\"https://r" + std::to_string(i) +
            ".example/\"><div class=\"title\">Result " + std::to_string(i) + "</div></a></div>";
  }
  page += "</body></html>";
  const auto results = brave::kEngine.parse(page, 10, {}).value();
  ASSERT_EQ(results.size(), 10u);
  EXPECT_EQ(results.back().title, "Result 9");

  EXPECT_TRUE(brave::kEngine.parse(fixture("captcha.html"), 10, {}).value().empty());
}

TEST(BraveSearch, SendsABrowserRequestAndDecodesCompressedPages) {
  FakeHttpServer server;
  server.on("/search", FakeResponse::html(gzip_stored(fixture("results.html"))).header("Content-Encoding", "gzip"));
  Settings settings;
  settings.web_endpoints.at("brave") = server.url("/search");

  auto results = page_engine_search(brave::kEngine, settings, "rust borrow checker", 3, net::CancelToken());
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(results->front().title, "References and  Borrowing  - The Rust Book");
  EXPECT_EQ(results->front().endpoint, server.url("/search"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/search");
  EXPECT_EQ(requests[0].query, "q=rust%20borrow%20checker&source=web");
  EXPECT_EQ(requests[0].header("User-Agent"), std::string(kBrowserUserAgent));
  EXPECT_EQ(requests[0].header("Accept-Language"), "en-US,en;q=0.8");
  EXPECT_NE(requests[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);

  EXPECT_FALSE(page_engine_search(brave::kEngine, settings, "rust", 3, cancelled_token()).has_value());  // abandoned

  // A captcha page is a block, not an empty search; a page without web results is empty.
  server.on("/search", FakeResponse::html(fixture("captcha.html")));
  results = page_engine_search(brave::kEngine, settings, "rust", 3, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "brave-html provider returned no results: blocked by a bot challenge page");
  server.on("/search", FakeResponse::html(R"(<html><body><div class="snippet" data-type="news"></div></body></html>)"));
  results = page_engine_search(brave::kEngine, settings, "rust", 3, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "brave-html provider returned no results");

  server.on("/search", FakeResponse::text(503, "busy"));
  results = page_engine_search(brave::kEngine, settings, "rust", 3, net::CancelToken());
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message, "brave-html provider failed: HTTP 503 Service Unavailable");
}

}  // namespace
}  // namespace discovery::providers
