// Catalogue result pages: rows of every search style, link choice, and the magnet links
// of detail pages through the magnet cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fake_http_server.hpp"
#include "cache/magnet_cache.hpp"
#include "torrent/result_pages.hpp"
#include "../support/fixture.hpp"

namespace discovery {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;
using Links = std::vector<std::string>;

std::string fixture(const std::string& name) { return testing::read_fixture("catalog/" + name); }

struct Page {
  std::string html;
  SearchStyleKind style = SearchStyleKind::Template;
  std::string query = "ubuntu";
  std::size_t max = 10;
  bool with_magnets = false;
};

// Detail look-ups are recorded and answered with one link per page.
struct PageRun {
  std::vector<MirrorTorrentResult> results;
  std::vector<std::string> detail_requests;
};

PageRun parse(const Page& page) {
  PageRun run;
  ResultPageInput input;
  input.html = page.html;
  input.style = page.style;
  input.provider_id = "idx";
  input.mirror_base = "https://mirror.example/prefix/";
  input.search_url = "https://mirror.example/prefix/search/ubuntu";
  input.query = page.query;
  input.via = "clearnet-doh";
  input.max_results = page.max;
  input.with_magnets = page.with_magnets;
  run.results = parse_html_results(input, [&](const std::string& url) {
    run.detail_requests.push_back(url);
    return Links{"magnet:?xt=urn:btih:FROM-" + std::to_string(run.detail_requests.size())};
  });
  return run;
}

std::vector<std::string> titles(const PageRun& run) {
  std::vector<std::string> out;
  for (const auto& r : run.results) out.push_back(r.title);
  return out;
}

TEST(TorrentPages, EveryStyleReadsItsRows) {
  struct Case {
    const char* file;
    SearchStyleKind style;
    std::vector<std::string> titles;
    std::string first_url;
    std::optional<std::string> first_size;
    std::size_t first_magnets;
  } cases[] = {
      // The Fedora row names no query token; navigation list items are no table rows.
      {"1337x.html", SearchStyleKind::Template, {"Ubuntu 24.04 Desktop amd64", "Ubuntu Server 24.04"},
       "https://mirror.example/prefix/torrent/5551234/Ubuntu-24-04-Desktop-amd64/", "5.7GB", 0},
      // Category links come first in every row and share one address.
      {"thepiratebay.html", SearchStyleKind::ThePirateBay, {"Ubuntu 24.04 Desktop ISO", "Ubuntu 24.04 Server ISO"},
       "https://mirror.example/prefix/torrent/7001/Ubuntu_24.04_Desktop_ISO", std::nullopt, 1},
      {"eztv.html", SearchStyleKind::Eztv, {"Ubuntu Weekly S01E02 1080p WEB"},
       "https://mirror.example/prefix/ep/555001/ubuntu-weekly-s01e02-1080p/", "1.2GB", 1},
      {"solidtorrents.html", SearchStyleKind::SolidTorrents, {"Ubuntu 24.04 LTS", "Ubuntu Budgie 24.04"},
       "https://mirror.example/prefix/view/ubuntu-24-04-lts/6620aa01", "4.1GB", 1},
      {"bt4g.html", SearchStyleKind::Bt4g, {"ubuntu-24.04-desktop-amd64.iso", "ubuntu-24.04-live-server-amd64.iso"},
       "https://mirror.example/prefix/magnet/4444444444444444444444444444444444444444", "5.7GB", 0},
      {"torrentz2.html", SearchStyleKind::Torrentz2, {"Ubuntu 24.04 desktop amd64 iso", "Kubuntu 24.04 iso"},
       "https://mirror.example/prefix/6666666666666666666666666666666666666666", "5.7GB", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const PageRun run = parse({fixture(c.file), c.style});
    EXPECT_EQ(titles(run), c.titles);
    ASSERT_FALSE(run.results.empty());
    const auto& first = run.results.front();
    EXPECT_EQ(first.url, c.first_url);
    EXPECT_EQ(first.size, c.first_size);
    EXPECT_EQ(first.magnet_links.size(), c.first_magnets);
    EXPECT_EQ(first.provider, "idx");
    EXPECT_EQ(first.via, "clearnet-doh");
    EXPECT_EQ(first.source_url, "https://mirror.example/prefix/search/ubuntu");
    EXPECT_FALSE(first.uploader.has_value());
    EXPECT_TRUE(run.detail_requests.empty());  // magnets not wanted
  }
}

TEST(TorrentPages, RowFieldsComeFromTheRowText) {
  const PageRun run = parse({fixture("thepiratebay.html"), SearchStyleKind::ThePirateBay});
  ASSERT_EQ(run.results.size(), 2u);
  const auto& row = run.results[0];
  EXPECT_EQ(row.magnet_links,
            Links{"magnet:?xt=urn:btih:1111111111111111111111111111111111111111&dn=Ubuntu+24.04&tr=udp%3A%2F%2Ftracker."
                  "example%3A1337"});
  EXPECT_EQ(row.content,
            "Applications ( UNIX ) Ubuntu 24.04 Desktop ISO Uploaded 04-25 2024, Size 5.7 GiB, ULed by canonical 1200 30");
  // The first two numbers of the text, the title included.
  EXPECT_EQ(row.seeds, 24u);
  EXPECT_EQ(row.leeches, 4u);

  const PageRun sample_row = parse({"<table><tbody><tr><td><a href=\"/t/1\">Ubuntu 24.04 desktop</a></td>"
                              "<td>1.2GB</td><td>37</td><td>5</td></tr></tbody></table>"});
  ASSERT_EQ(sample_row.results.size(), 1u);
  EXPECT_EQ(sample_row.results[0].content, "Ubuntu 24.04 desktop 1.2GB 37 5");
  EXPECT_EQ(sample_row.results[0].size, "1.2GB");
  EXPECT_EQ(sample_row.results[0].seeds, 24u);
  EXPECT_EQ(sample_row.results[0].leeches, 4u);
}

TEST(TorrentPages, LinkChoiceAndRowFilters) {
  const auto table = [](const std::string& rows) { return "<table><tbody>" + rows + "</tbody></table>"; };
  struct Case {
    const char* name;
    std::string html;
    std::string query;
    std::vector<std::string> titles;
    std::vector<std::size_t> magnet_counts;
  } cases[] = {
      {"same detail page twice",
       table("<tr><td><a href=\"/t/1\">Ubuntu one</a></td></tr><tr><td><a href=\"https://mirror.example/prefix/t/1\">"
             "Ubuntu again</a></td></tr>"),
       "ubuntu", {"Ubuntu one"}, {0}},
      {"short anchor text", table("<tr><td><a href=\"/t/1\">DL</a> ubuntu</td></tr>"), "ubuntu", {}, {}},
      {"magnet before the detail link",
       table("<tr><td><a href=\"magnet:?xt=urn:btih:M1\">Magnet link</a><a href=\"/t/2\">Ubuntu two</a></td></tr>"),
       "ubuntu", {"Ubuntu two"}, {1}},
      {"five magnets keep three",
       table("<tr><td><a href=\"/t/3\">Ubuntu three</a>" + [] {
         std::string links;
         for (int i = 1; i <= 5; ++i) links += "<a href=\"magnet:?xt=urn:btih:M" + std::to_string(i) + "\">m</a>";
         return links;
       }() + "</td></tr>"),
       "ubuntu", {"Ubuntu three"}, {3}},
      {"no query token", table("<tr><td><a href=\"/t/4\">Fedora four</a></td></tr>"), "ubuntu iso", {}, {}},
      {"short query words skip no row", table("<tr><td><a href=\"/t/5\">Fedora five</a></td></tr>"), "a b",
       {"Fedora five"}, {0}},
      {"comment counter before the title",
       table("<tr><td><a href=\"/view/9#comments\">12 comments</a><a href=\"/view/9\">Ubuntu nine</a></td></tr>"),
       "ubuntu", {"Ubuntu nine"}, {0}},
      {"blank row text", table("<tr><td> <a href=\"/t/6\"> </a> </td></tr>"), "", {}, {}},
      {"no href", table("<tr><td><a>Ubuntu without address</a></td></tr>"), "ubuntu", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PageRun run = parse({c.html, SearchStyleKind::Template, c.query});
    EXPECT_EQ(titles(run), c.titles);
    std::vector<std::size_t> counts;
    for (const auto& r : run.results) counts.push_back(r.magnet_links.size());
    EXPECT_EQ(counts, c.magnet_counts);
  }
}

TEST(TorrentPages, NavigationLinks) {
  struct Case {
    const char* href;
    bool navigation;
  } cases[] = {
      {"/view/123#comments", true}, {"/browse/200", true},        {"/tpb/browse/207", true},
      {"https://m.example/browse/1", true}, {"/view/123", false},  {"/torrent/1/browse_things", false},
      {"/search/browse", false},    {"#comments", true},          {"/t/1#top", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_navigation_link(c.href), c.navigation) << c.href;
}

TEST(TorrentPages, RowCapAndDetailLookups) {
  std::string rows;
  for (int i = 0; i < 30; ++i) {
    rows += "<tr><td><a href=\"/t/" + std::to_string(i) + "\">Ubuntu " + std::to_string(i) + "</a></td>";
    if (i == 1) rows += "<td><a href=\"magnet:?xt=urn:btih:OWN\">m</a></td>";
    rows += "</tr>";
  }
  const std::string html = "<table><tbody>" + rows + "</tbody></table>";

  // The page gives at most 20 rows, whatever the caller asks for.
  EXPECT_EQ(parse({html, SearchStyleKind::Template, "ubuntu", 50}).results.size(), 20u);

  // Detail pages are asked for rows without links of their own, only when wanted.
  const PageRun run = parse({html, SearchStyleKind::Template, "ubuntu", 3, true});
  ASSERT_EQ(run.results.size(), 3u);
  EXPECT_EQ(run.detail_requests,
            (std::vector<std::string>{"https://mirror.example/prefix/t/0", "https://mirror.example/prefix/t/2"}));
  EXPECT_EQ(run.results[0].magnet_links, Links{"magnet:?xt=urn:btih:FROM-1"});
  EXPECT_EQ(run.results[1].magnet_links, Links{"magnet:?xt=urn:btih:OWN"});
  EXPECT_EQ(run.results[2].magnet_links, Links{"magnet:?xt=urn:btih:FROM-2"});
}

// --- detail pages -----------------------------------------------------------------

class DetailMagnets : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_proxy_environment();
    ::unsetenv("KOVRA_DATA_DIR");
    dir_ = std::filesystem::temp_directory_path() /
           ("torrent-pages-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    auto cache = MagnetCache::create(dir_);
    ASSERT_TRUE(cache.has_value()) << cache.error().message;
    cache_ = std::move(*cache);
    net::ClientConfig config;
    config.user_agent = "test-agent";
    auto client = net::HttpClient::create(config);
    ASSERT_TRUE(client.has_value());
    client_.emplace(std::move(*client));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Loopback pages cannot pass the public-URL guard, so tests of the cache logic use a
  // plain GET.
  static DetailPageGet plain_get() {
    return [](const net::HttpClient& client, const std::string& url, const net::CancelToken& cancel) {
      net::Request request;
      request.url = url;
      request.body_limit = net::kPageBodyLimit;
      request.cancel = cancel;
      return client.get(request);
    };
  }

  std::filesystem::path dir_;
  std::unique_ptr<MagnetCache> cache_;
  std::optional<net::HttpClient> client_;
};

TEST_F(DetailMagnets, FetchesOnceThenAnswersFromTheCache) {
  FakeHttpServer server;
  server.on("/detail", FakeResponse::html(
                           "<a href=\"magnet:?xt=urn:btih:D1&amp;dn=x\">a</a> magnet:?xt=urn:btih:D2 "
                           "<script>var m='magnet:?xt=urn:btih:D3'; var n='magnet:?xt=urn:btih:D4';</script>"));
  const std::string url = server.url("/detail");

  EXPECT_EQ(fetch_detail_magnets(url, *client_, cache_.get(), plain_get()),
            (Links{"magnet:?xt=urn:btih:D1&dn=x", "magnet:?xt=urn:btih:D2", "magnet:?xt=urn:btih:D3"}));
  EXPECT_EQ(cache_->get(url), "magnet:?xt=urn:btih:D1&dn=x");

  // A live entry answers with its one link and the page is not fetched again.
  EXPECT_EQ(fetch_detail_magnets(url, *client_, cache_.get(), plain_get()), Links{"magnet:?xt=urn:btih:D1&dn=x"});
  EXPECT_EQ(server.request_count("/detail"), 1u);

  // Without a cache every call fetches.
  EXPECT_EQ(fetch_detail_magnets(url, *client_, nullptr, plain_get()).size(), 3u);
  EXPECT_EQ(server.request_count("/detail"), 2u);
}

TEST_F(DetailMagnets, FailuresGiveNoLinksAndStoreNothing) {
  FakeHttpServer server;
  server.on("/missing", FakeResponse::html("magnet:?xt=urn:btih:NOTFOUND", 404));
  server.on("/empty", FakeResponse::html("<p>no links here</p>"));
  FakeResponse huge = FakeResponse::html("magnet:?xt=urn:btih:BIG ");
  huge.content_length = net::kPageBodyLimit + 1;
  server.on("/huge", huge);
  for (const char* path : {"/missing", "/empty", "/huge"}) {
    const std::string url = server.url(path);
    EXPECT_TRUE(fetch_detail_magnets(url, *client_, cache_.get(), plain_get()).empty()) << path;
    EXPECT_FALSE(cache_->get(url).has_value()) << path;
  }
  EXPECT_EQ(cache_->size(), 0u);
}

TEST_F(DetailMagnets, GuardedGetNeverRequestsPrivateAddresses) {
  FakeHttpServer server;
  server.on("/detail", FakeResponse::html("magnet:?xt=urn:btih:PRIVATE"));
  EXPECT_TRUE(fetch_detail_magnets(server.url("/detail"), *client_, cache_.get(), guarded_detail_get(false)).empty());
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_EQ(cache_->size(), 0u);
}

}  // namespace
}  // namespace discovery
