// Catalogue result pages: rows of every search style, link choice, and the magnet links
// of detail pages through the magnet cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fake_http_server.hpp"
#include "magnet/magnet_cache.hpp"
#include "html/html.hpp"
#include "common/text.hpp"
#include "torrent/result_pages.hpp"
#include "common/url.hpp"
#include "magnet/magnet_text.hpp"
#include "torrent/text_helpers.hpp"
#include "../support/fixture.hpp"

namespace discovery {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;
using Links = std::vector<std::string>;

// Names are relative to the catalog folder of the fixtures, so the tests give only the file name.
std::string fixture(const std::string& name) { return testing::read_fixture("catalog/" + name); }

// The inputs that differ between tests. Tests fill it by position, as in {html, style, "ubuntu",
// 50}, so the order of the members matters and members left out keep their defaults.
struct Page {
  std::string html;
  SearchStyleKind style = SearchStyleKind::Template;
  std::string query = "ubuntu";
  std::size_t max = 10;
  // While this is false the detail look-up must not be called, even for rows without magnet links.
  bool with_magnets = false;
};

// Detail look-ups are recorded and answered with one link per page.
struct PageRun {
  std::vector<MirrorTorrentResult> results;
  // Addresses in the order they were asked for, which is also the order of the numbers in the
  // made-up links.
  std::vector<std::string> detail_requests;
};

// Runs the parser with a fixed provider, mirror and search address, and a look-up that needs no
// network, so a test sees both the rows and the detail pages that would have been fetched.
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
    // The address is recorded before the reply is built, so the first look-up gives FROM-1 and not
    // FROM-0.
    run.detail_requests.push_back(url);
    return Links{"magnet:?xt=urn:btih:FROM-" + std::to_string(run.detail_requests.size())};
  });
  return run;
}

// Keeps the order of the results, so comparing the lists also checks the order of the rows.
std::vector<std::string> titles(const PageRun& run) {
  std::vector<std::string> out;
  for (const auto& r : run.results) out.push_back(r.title);
  return out;
}

// Runs one saved page per style through the same checks. The complete title list is compared, so a
// category or navigation link taken for a result makes the case fail.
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
       "https://mirror.example/prefix/torrent/7001/Ubuntu_24.04_Desktop_ISO", "5.7 GiB", 1},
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
    // Only the page and style are given; the query stays "ubuntu" and the limit 10.
    const PageRun run = parse({fixture(c.file), c.style});
    EXPECT_EQ(titles(run), c.titles);
    // front() needs at least one row, so the case has to stop here when none was read.
    ASSERT_FALSE(run.results.empty());
    const auto& first = run.results.front();
    EXPECT_EQ(first.url, c.first_url);
    // The size is kept as the page writes it, with or without a space: "5.7GB" and "5.7 GiB" are
    // both expected forms.
    EXPECT_EQ(first.size, c.first_size);
    // Counts the links found in the row itself, since look-ups are switched off. A 0 therefore
    // means the row carries none.
    EXPECT_EQ(first.magnet_links.size(), c.first_magnets);
    EXPECT_EQ(first.provider, "idx");
    EXPECT_EQ(first.via, "clearnet-doh");
    EXPECT_EQ(first.source_url, "https://mirror.example/prefix/search/ubuntu");
    // The uploader stays unset even where the row text names one, as the "ULed by" part of the
    // Pirate Bay row does.
    EXPECT_FALSE(first.uploader.has_value());
    EXPECT_TRUE(run.detail_requests.empty());  // magnets not wanted
  }
}

TEST(TorrentPages, RowFieldsComeFromTheRowCells) {
  const PageRun run = parse({fixture("thepiratebay.html"), SearchStyleKind::ThePirateBay});
  ASSERT_EQ(run.results.size(), 2u);
  const auto& row = run.results[0];
  EXPECT_EQ(row.magnet_links,
            Links{"magnet:?xt=urn:btih:1111111111111111111111111111111111111111&dn=Ubuntu+24.04&tr=udp%3A%2F%2Ftracker."
                  "example%3A1337"});
  // The content is the text of the whole row with single spaces between the pieces, including the
  // category, the size and the closing counts.
  EXPECT_EQ(row.content,
            "Applications ( UNIX ) Ubuntu 24.04 Desktop ISO Uploaded 04-25 2024, Size 5.7 GiB, ULed by canonical 1200 30");
  // The SE and LE cells that end the row, not the numbers of the title.
  EXPECT_EQ(row.seeds, 1200u);
  EXPECT_EQ(row.leeches, 30u);
  EXPECT_EQ(row.size, "5.7 GiB");

  // No class, title or label names these cells. The counts are found by place: 37 and 5 are the
  // two bare numbers that end the row.
  const PageRun sample_row = parse({"<table><tbody><tr><td><a href=\"/t/1\">Ubuntu 24.04 desktop</a></td>"
                              "<td>1.2GB</td><td>37</td><td>5</td></tr></tbody></table>"});
  ASSERT_EQ(sample_row.results.size(), 1u);
  // A space is put between neighbouring cells although the markup has none there.
  EXPECT_EQ(sample_row.results[0].content, "Ubuntu 24.04 desktop 1.2GB 37 5");
  EXPECT_EQ(sample_row.results[0].size, "1.2GB");
  EXPECT_EQ(sample_row.results[0].seeds, 37u);
  EXPECT_EQ(sample_row.results[0].leeches, 5u);
}

// Shows which anchor of a row becomes its result and when the row is dropped. Anchors are tried in
// order, and one that does not qualify is passed over for the next.
TEST(TorrentPages, LinkChoiceAndRowFilters) {
  const auto table = [](const std::string& rows) { return "<table><tbody>" + rows + "</tbody></table>"; };
  // The two lists run side by side, one entry per expected result, and both are empty when the row
  // must be dropped. In the first case "/t/1" and the absolute address resolve to the same page,
  // so only the earlier row stays.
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
         // Builds five links, M1 to M5, in a lambda called on the spot; the row may keep three of
         // them.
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
      {"a link that is no address",
       table("<tr><td><a href=\"https://idx<x>.example/t/7\">Ubuntu seven</a><a href=\"/t/8\">Ubuntu eight</a>"
             "</td></tr>"),
       "ubuntu", {"Ubuntu eight"}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PageRun run = parse({c.html, SearchStyleKind::Template, c.query});
    EXPECT_EQ(titles(run), c.titles);
    // Gathered from the results, so a dropped row shortens this list too.
    std::vector<std::size_t> counts;
    for (const auto& r : run.results) counts.push_back(r.magnet_links.size());
    EXPECT_EQ(counts, c.magnet_counts);
  }
}

// The cases follow an order of trust: counts that the markup names come first, through a class,
// id, title or label, and the bare numbers ending the row serve when nothing is named.
TEST(TorrentPages, SeedersAndLeechersFromCountCells) {
  using OptU32 = std::optional<std::uint32_t>;
  // The title is full of digits (S03E06, 1080p, x265), so a parser that looked for counts in it
  // would give values where none are expected.
  const auto row = [](const std::string& cells) {
    return "<table><tbody><tr><td><a href=\"/t/1\">Silo S03E06 1080p x265</a></td>" + cells +
           "</tr></tbody></table>";
  };
  struct Case {
    const char* name;
    std::string html;
    // An unset value stands for "not shown". The two are judged apart: a dash named as seeds
    // leaves seeds unset while leeches beside it still reads 3.
    OptU32 seeds, leeches;
  } cases[] = {
      {"no counts at all: none guessed from the title", row("<td>442.8 MB</td><td>3am Aug. 7th</td>"),
       std::nullopt, std::nullopt},
      {"the two counts that end the row", row("<td>442.8 MB</td><td>789</td><td>814</td>"), 789u, 814u},
      {"thousands separators", row("<td>4.09 GB</td><td>4,417</td><td>2,170</td>"), 4417u, 2170u},
      {"a longer run of counts: the first two", row("<td>1 GB</td><td>45</td><td>2</td><td>310</td>"), 45u, 2u},
      {"one count ending the row is the seeders", row("<td>491 MB</td><td>7d 16h</td><td>88</td>"), 88u,
       std::nullopt},
      {"a dash shows no count", row("<td>491 MB</td><td>7d 16h</td><td>-</td>"), std::nullopt, std::nullopt},
      {"a row ending in text shows none", row("<td>12</td><td>3</td><td>uploader</td>"), std::nullopt,
       std::nullopt},
      {"named cells, a comment counter and a repeated count around them",
       row("<td><span class=\"comments\"><i></i>4</span></td><td class=\"coll-2 seeds\">87</td>"
           "<td class=\"coll-3 leeches\">17</td><td>9.6 GB<span class=\"seeds\">87</span></td><td>ppb1</td>"),
       87u, 17u},
      {"named by other class names", row("<td class=\"tdseed\">1,094</td><td class=\"tdleech\">765</td><td></td>"),
       1094u, 765u},
      {"a named dash", row("<td class=\"seeds\">-</td><td class=\"leeches\">3</td><td>x</td>"), std::nullopt, 3u},
      {"a named cell that is no count is passed over",
       row("<td class=\"tdseed\">7215 KB/Sec</td><td class=\"tdleech\">6</td><td>x</td>"), std::nullopt, 6u},
      {"one element named for both holds both",
       row("<td><span title=\"Seeders/Leechers\">[<font><b>9888</b></font>/<font><b>14421</b></font>]</span></td>"
           "<td>21 hours</td>"),
       9888u, 14421u},
      {"labels right before the counts", row("<td>Seeders:&nbsp;<b>51</b> Leechers:&nbsp;<b>3</b> Added</td>"), 51u,
       3u},
      {"icons labelling the counts",
       row("<td><img alt=\"Seeder\"><font>310</font><img alt=\"Leecher\"><font>12</font></td><td>Apr 25</td>"), 310u,
       12u},
      {"ids naming the counts", row("<td><b id=\"seeders\">99</b></td><td><b id=\"leechers\">7</b></td><td>x</td>"),
       99u, 7u},
      {"a script at the end is no cell", row("<td>5</td><td>6</td><td><script>var n = 1;</script></td>"), 5u, 6u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The query is in lower case and the title has "Silo", so the match must ignore case for the
    // row to appear.
    const PageRun run = parse({c.html, SearchStyleKind::Template, "silo"});
    // The row has to survive whatever its counts look like; only the two fields may stay empty.
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].seeds, c.seeds);
    EXPECT_EQ(run.results[0].leeches, c.leeches);
  }
}

// A cell holding nothing but a size beats a size mentioned earlier in other text: "325MB - NBY"
// comes first in the row, yet "1.4 GB" is taken.
TEST(TorrentPages, SizeFromTheSizeCellFirst) {
  struct Case {
    std::string cells;
    std::optional<std::string> size;
  } cases[] = {
      {"<td>325MB - NBY</td><td>1.4 GB</td>", "1.4 GB"},      // a cell that holds only a size wins
      {"<td>458.4&nbsp;MB</td>", "458.4 MB"},
      {"<td>Size 456.3&nbsp;MiB, ULed by x</td>", "456.3 MiB"},  // no size cell: the row text
      {"<td>no size</td>", std::nullopt},
  };
  for (const auto& c : cases) {
    // Style, query and limit keep their defaults, so the title has to contain "ubuntu".
    const PageRun run = parse({"<table><tbody><tr><td><a href=\"/t/1\">Ubuntu x</a></td>" + c.cells + "</tr></tbody></table>"});
    ASSERT_EQ(run.results.size(), 1u) << c.cells;
    // A non-breaking space in the page comes out as a plain one: "458.4&nbsp;MB" gives "458.4 MB".
    EXPECT_EQ(run.results[0].size, c.size) << c.cells;
  }
}

// Decides whether a link can lead to a result page of the index. Relative links pass unless they
// go back into a search; absolute ones must also be on a host that belongs to the index.
TEST(TorrentPages, IndexPageLinks) {
  // The id, the mirror in use and the known mirrors. The mirror in use has no "1337x" in its host
  // name, so its links pass as the mirror's own, while 1337x.to is in no list and passes because
  // its host contains the id.
  const IndexSite site{"1337x", "https://unblockninja.com/1337x",
                       {"https://1337x.st", "https://www.x1337x.ws", "https://unblockninja.com/1337x"}};
  // The id has to be in the host of a web address: the bitcoin and mailto links contain "1337x"
  // and still fail. The search test looks at words in the path and at query keys, so "/usearch/"
  // fails while "/Research-Papers-torrent-1.html" passes.
  struct Case {
    const char* href;
    bool index_page;
  } cases[] = {
      {"/torrent/6701056/Silo-S03E06/", true},
      {"torrent/1/x", true},
      {"https://unblockninja.com/1337x/torrent/1/x/", true},  // the mirror itself
      {"https://1337x.to/torrent/1/x/", true},                 // a host naming the index
      {"//1337x.to/torrent/1/x/", true},
      {"https://X1337X.ws/torrent/1/x/", true},                // another mirror of the index
      {"http://user@1337x.st:8080/torrent/1", true},
      {"https://www.torrentdownload.info/search?q=Silo S03E06", false},  // sponsored: another site
      {"https://itorrents.net/torrent/92D8.torrent", false},
      {"/leet2/?search=1&keyword=Silo+S03E06", false},         // sponsored: back into a search
      {"/search/Silo/1/", false},
      {"/category-search/Silo/TV/1/", false},
      {"/usearch/silo/", false},
      {"/torrents.php?search=silo", false},
      {"/search?q=Silo&page=2", false},
      {"/go?u=https://elsewhere.example/x", true},              // a relative link, whatever it holds
      {"javascript:void(0)", false},
      {"bitcoin:3Q1337xL2i6jXrXqZ5aMfhN4wp366GQc44", false},
      {"mailto:someone@1337x.to", false},
      {"/Research-Papers-torrent-1.html", true},
  };
  // The href is printed on a mismatch, since the loop sets no trace of its own.
  for (const auto& c : cases) EXPECT_EQ(is_index_page_link(c.href, site), c.index_page) << c.href;
}

TEST(TorrentPages, OnlyRowsLinkingTheIndexPagesCount) {
  // Shaped like LimeTorrents' page: sponsored rows first, then results whose first
  // anchor is an empty download icon to another site.
  const std::string html =
      "<table class=\"table3\"><tr><th>Sponsored Links</th></tr>"
      "<tr><td><a href=\"/leet2/?search=1&amp;keyword=Silo+S03E06\"><b>Silo S03E06</b> Download</a></td>"
      "<td class=\"tdseed\">7215 KB/Sec</td><td>1161</td></tr>"
      "<tr><td><a href=\"https://www.torrentdownload.info/search?q=Silo S03E06\"><b>Silo S03E06</b> Torrent</a></td>"
      "<td class=\"tdseed\">2547 KB/Sec</td><td>1006</td></tr></table>"
      "<table class=\"table2\"><tr><th>Torrent Name</th></tr>"
      "<tr><td><a href=\"http://itorrents.net/torrent/92D8.torrent\"></a>"
      "<a href=\"/Silo-S03E06-1080p-WEB-H264-CAKES-torrent-19877003.html\">Silo S03E06 1080p WEB H264-CAKES</a></td>"
      "<td>4.09 GB</td><td class=\"tdseed\">4,417</td><td class=\"tdleech\">2,170</td></tr></table>"
      "<ul><li><a href=\"/search/all/Silo-S03E07/\">Silo S03E07</a></li></ul>";
  // The sponsored rows contain both query words, so the text match alone would let them in. Their
  // links have to rule them out.
  const PageRun run = parse({html, SearchStyleKind::Template, "Silo S03E06"});
  ASSERT_EQ(run.results.size(), 1u);
  // The row's first anchor has no text and leads to another host, so the address has to come from
  // the second.
  EXPECT_EQ(run.results[0].url, "https://mirror.example/prefix/Silo-S03E06-1080p-WEB-H264-CAKES-torrent-19877003.html");
  // Read from the cell with class "tdseed". The sponsored rows use the same class for a speed,
  // which must not turn up here.
  EXPECT_EQ(run.results[0].seeds, 4417u);
  EXPECT_EQ(run.results[0].leeches, 2170u);
  EXPECT_EQ(run.results[0].size, "4.09 GB");
}

TEST(TorrentPages, TorrentGalaxyRowsAndRowsWithinRows) {
  // TorrentGalaxy's rows are divs, and each repeats its details in a small table inside.
  const auto tgx_row = [](const std::string& id, const std::string& title, const std::string& size,
                          const std::string& seeds, const std::string& leeches) {
    // The category link comes before the title link and has to be passed over. The numbers for
    // comments and views are decoys for the count reader, and the inner table repeats the size and
    // holds an uploader link.
    return "<div class=\"tgxtablerow txlight\"><div class=\"tgxtablecell\"><a href=\"/get-posts/category:TV\">"
           "<small>TV</small></a></div><div class=\"tgxtablecell\"><div><a class=\"txlight\" title=\"" + title +
           "\" href=\"/post-detail/" + id + "/x/\"><span><b>" + title + "</b></span></a>"
           "<a href=\"/get-posts/keywords:tt1\"><img title=\"IMDB search\"></a></div></div>"
           "<div class=\"tgxtablecell\"><span class=\"badge\">" + size + "</span></div>"
           "<div class=\"tgxtablecell\"><a title=\"comments\" class=\"badge\">0</a></div>"
           "<div class=\"tgxtablecell\"><span title=\"Views\"><b>1</b></span></div>"
           "<div class=\"tgxtablecell\"><span title=\"Seeders/Leechers\">[<font><b>" + seeds + "</b></font>/<font><b>" +
           leeches + "</b></font>]</span></div>"
           "<div class=\"tgxtablecell\">21 hours<div class=\"tgxtablecell\"><table><tbody><tr>"
           "<td>Uploaded by <a href=\"/get-posts/user:EZTV/\">EZTV uploader</a></td><td>Size <span>" + size +
           "</span></td><td>Added 21 hours</td></tr></tbody></table></div></div></div>";
  };
  const std::string html = "<div class=\"tgxtable\">" +
                           tgx_row("97bd77", "Silo S03E07 1080p HEVC x265-MeGusta EZTV", "458.4&nbsp;MB", "9888",
                                   "14421") +
                           tgx_row("979498", "Silo S03E06 1080p WEB H264-CAKES", "4.1&nbsp;GB", "8486", "7433") +
                           "</div>";
  // The second query occurs in the text of the inner table, so that table would match if it were
  // read as a row. The second title has neither word, and its row stays only because the whole row
  // text is searched.
  for (const char* query : {"silo", "eztv uploader"}) {
    SCOPED_TRACE(query);
    const PageRun run = parse({html, SearchStyleKind::Template, query});
    ASSERT_EQ(run.results.size(), 2u);  // the small tables inside are no rows of their own
    EXPECT_EQ(titles(run), (std::vector<std::string>{"Silo S03E07 1080p HEVC x265-MeGusta EZTV",
                                                      "Silo S03E06 1080p WEB H264-CAKES"}));
    EXPECT_EQ(run.results[1].url, "https://mirror.example/prefix/post-detail/979498/x/");
    EXPECT_EQ(run.results[1].size, "4.1 GB");
    // Both counts come from the one element titled "Seeders/Leechers", in the order the title
    // names them.
    EXPECT_EQ(run.results[1].seeds, 8486u);
    EXPECT_EQ(run.results[1].leeches, 7433u);
  }
}

// The same input is parsed twice and only the cancel token changes, so the difference between the
// two results is due to the token.
TEST(TorrentPages, CancelledPageStopsBeforeItsRows) {
  // Shared by both calls, so its final size tells whether the cancelled one made a look-up.
  std::vector<std::string> asked;
  ResultPageInput input;
  const std::string html = "<table><tbody><tr><td><a href=\"/t/1\">Ubuntu one</a></td></tr></tbody></table>";
  input.html = html;
  input.mirror_base = "https://mirror.example";
  input.query = "ubuntu";
  input.max_results = 10;
  input.with_magnets = true;
  const auto lookup = [&](const std::string& url) {
    asked.push_back(url);
    return Links{};
  };
  // The look-up finds nothing, and the row is still returned: missing magnet links do not drop a
  // result.
  EXPECT_EQ(parse_html_results(input, lookup).size(), 1u);
  input.cancel = testing::cancelled_token();
  EXPECT_TRUE(parse_html_results(input, lookup).empty());
  // The one entry is from the first call, so the cancelled call asked for no detail page.
  EXPECT_EQ(asked.size(), 1u);
}

// The rule read row by row, each row's own text and anchors gathered anew: what the page
// index must agree with on any page (this way costs rows times page on nested rows).
std::vector<MirrorTorrentResult> rows_one_by_one(const ResultPageInput& page) {
  const auto document = html::Document::parse(page.html);
  const IndexSite site{page.provider_id, page.mirror_base, page.index_mirrors};
  // Joining with a space keeps the texts of neighbouring elements from running together. Row texts
  // and anchor texts use the same rule, so titles and contents can be compared with the parser's.
  const auto joined = [](const html::Element& element) { return compact_text(join(element.text_pieces(), " ")); };
  std::vector<MirrorTorrentResult> results;
  std::set<std::string> used;
  // End of the last accepted row's subtree. Rows that start before it lie inside that row.
  std::uint32_t covered = 0;
  for (const auto& row : document.select(row_selector(page.style))) {
    // The smaller of the caller's limit and the page's own cap applies. Checking it before the row
    // is read also makes a limit of 0 give no rows.
    if (results.size() >= std::min(page.max_results, kMaxRowsPerPage)) break;
    // With an accepted row at position 10 whose subtree ends at 25, rows at 11 to 24 are skipped
    // and the one at 25 is read. This depends on the rows coming in document order.
    if (row.position() < covered) continue;
    const std::string row_text = joined(row);
    if (row_text.empty()) continue;
    MirrorTorrentResult result;
    for (const auto& anchor : row.select("a")) {
      // An anchor without an href gives an empty string here and is skipped below like one with a
      // blank href.
      const std::string href(trim(anchor.attr("href").value_or("")));
      if (href.empty() || href.starts_with("magnet:?") || is_navigation_link(href) || !is_index_page_link(href, site)) {
        continue;
      }
      std::string text = joined(anchor);
      // The minimum is three bytes after joining, so "DL" is too short to be a title and the next
      // anchor is tried.
      if (text.size() < 3) continue;
      std::string address = resolve_href(page.mirror_base, href);
      // The joined address has to parse as a URL; otherwise a later anchor of the same row may
      // still supply the result.
      if (!parse_url_or_none(address)) continue;
      result.title = std::move(text);
      result.url = std::move(address);
      // The first anchor to pass wins. Title and address are set together, so an empty address
      // afterwards means that no anchor qualified.
      break;
    }
    if (result.url.empty() || !torrent_row_matches_query(result.title, row_text, page.query)) continue;
    // The address is remembered only after the row has matched the query, so a row that fails the
    // match does not block a later one with the same link.
    if (!used.insert(result.url).second) continue;
    // Set only for an accepted row. A row that was rejected or repeated leaves it alone, so rows
    // nested inside that one still get their own chance.
    covered = row.subtree_end();
    for (const auto& anchor : row.select("a[href^=\"magnet:?\"]")) {
      // Repeated links are kept and count towards the limit; nothing here removes duplicates.
      if (result.magnet_links.size() < kMaxMagnetsPerRow) {
        result.magnet_links.push_back(normalize_magnet(anchor.attr("href").value_or("")));
      }
    }
    // The text is cut only now, after the query match, so a word beyond the first 700 can still
    // keep the row.
    result.content = truncate_text(row_text, 700);
    results.push_back(std::move(result));
  }
  return results;
}

// Compares the parser with the plain reading above on 400 generated pages. Sizes and counts are
// left out because the plain reading does not fill them.
TEST(TorrentPages, PageIndexAgreesWithRowByRowReading) {
  // Opening and closing tags are separate pieces drawn at random, so the pages contain unclosed,
  // stray and deeply nested rows as well as regular ones.
  const char* parts[] = {
      "<div class=\"result\">", "</div>", "<table><tbody><tr><td>", "</td></tr></tbody></table>", "<li>", "</li>",
      "<article>", "</article>", "<a href=\"/t/1\">Ubuntu one</a>", "<a href=\"/t/2\">Fedora two</a>",
      "<a href=\"/t/1\">same page</a>", "<a href=\"magnet:?xt=urn:btih:M\">m</a>", "<a href=\"/v/3#comments\">12</a>",
      "<a href=\"https://elsewhere.example/t/4\">Ubuntu elsewhere</a>", "<a href=\"/search/ubuntu\">Ubuntu search</a>",
      "<a href=\"/t/5\"> <b>Ub</b>untu <i>five</i> </a>", "<a href=\"/t/6\">DL</a>", " ubuntu ", "plain words",
      "<script>var ubuntu = 1;</script>", "<b>1.2 GB</b>", "<td>37</td>", "\n", "<a href=\"/t/7\">", "</a>",
  };
  // The fixed start value gives the same pages on every run, so a failure can be repeated.
  std::uint32_t state = 3;
  const auto next = [&](std::uint32_t n) {
    // Unsigned arithmetic wraps round at 32 bits by definition, which the generator relies on.
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so the upper 16 are used. The
    // first step from 3 gives 3310558080, whose upper half is 50515; next(60) is then 55, and the
    // first page gets 5 + 55 = 60 pieces.
    return (state >> 16) % n;
  };
  std::size_t rows_found = 0;
  for (int page = 0; page < 400; ++page) {
    std::string html;
    // The length, 5 to 64 pieces, is drawn once in the loop's initialiser and not again on each
    // round.
    for (int i = 0, n = 5 + static_cast<int>(next(60)); i < n; ++i) html += parts[next(std::size(parts))];
    ResultPageInput input;
    input.html = html;
    input.provider_id = "idx";
    input.mirror_base = "https://mirror.example";
    // About one page in four gets a query whose words are too short to filter by, so rows without
    // "ubuntu" are compared too.
    input.query = next(4) == 0 ? "a b" : "ubuntu";
    // Limits run from 1 to 25 and so go past the page's own cap of 20.
    input.max_results = 1 + next(25);
    const auto expected = rows_one_by_one(input);
    const auto got = parse_html_results(input, nullptr);
    // Has to be fatal, because the loop below reads both lists with the same index.
    ASSERT_EQ(got.size(), expected.size()) << html;
    rows_found += got.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].title, expected[i].title) << html;
      EXPECT_EQ(got[i].url, expected[i].url) << html;
      EXPECT_EQ(got[i].content, expected[i].content) << html;
      EXPECT_EQ(got[i].magnet_links, expected[i].magnet_links) << html;
    }
  }
  // Two readings that both found nothing would agree as well; this minimum keeps the comparison
  // from passing on empty results.
  EXPECT_GT(rows_found, 300u);  // the pages hold rows of every kind, not only empty ones
}

// Rows nested in rows around a lot of text: every row's text is part of the page's text,
// so gathering it anew per row costs rows times page. The page's text must be read a
// bounded number of times, and the rows come out as on any page.
TEST(TorrentPages, NestedRowsReadThePageOnce) {
  constexpr int kLevels = 1500;
  std::string words;
  // 27 bytes repeated 2000 times make 54000 bytes of text. Reading that once for each of the 1500
  // rows around it would come to 81 million bytes.
  for (int i = 0; i < 2000; ++i) words += "lorem ipsum dolor sit amet ";
  std::string html = "<html><body>";
  for (int i = 0; i < kLevels; ++i) {
    // The divs are left open here, so each row contains the next. No title or text in them has the
    // query word, so none is accepted and none can cover the rows inside it.
    html += "<div class=\"result\"><a href=\"/t/" + std::to_string(i) + "\">Other title " + std::to_string(i) +
            "</a> level";
  }
  // The long text sits in the innermost row and is therefore part of the text of each row around
  // it.
  html += "<p>" + words + "</p>";
  for (int i = 0; i < kLevels; ++i) html += "</div>";
  // The one matching row comes after the nest, so it is found only if the rows before it have been
  // worked through.
  html += "<li><a href=\"/t/last\">Ubuntu at the end</a><b>1.2 GB</b><b>5</b><b>6</b></li></body></html>";

  // The counter is a running total, so only the difference across the call says what this page
  // cost.
  const std::uint64_t before = html::text_bytes_read();
  const PageRun run = parse({html, SearchStyleKind::Template, "ubuntu"});
  const std::uint64_t read = html::text_bytes_read() - before;
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(run.results[0].url, "https://mirror.example/prefix/t/last");
  EXPECT_EQ(run.results[0].size, "1.2 GB");
  EXPECT_EQ(run.results[0].seeds, 5u);
  // Measured in bytes and not in time, so the limit does not depend on the speed of the machine.
  // Three times the page leaves room for a few passes but not for one per row.
  EXPECT_LT(read, 3 * html.size());
}

// Navigation words count as whole parts of the path: "/browse/200" and "/category/tv/" are
// navigation, "browse_things" and "Category-7-Documentary" are not. A "#comments" ending marks a
// link as navigation, while another fragment such as "#top" does not.
TEST(TorrentPages, NavigationLinks) {
  struct Case {
    const char* href;
    bool navigation;
  } cases[] = {
      {"/view/123#comments", true}, {"/browse/200", true},        {"/tpb/browse/207", true},
      {"https://m.example/browse/1", true}, {"/view/123", false},  {"/torrent/1/browse_things", false},
      {"/search/browse", false},    {"#comments", true},          {"/t/1#top", false},
      {"/get-posts/category:Books:time:10D", true}, {"https://m.example/category/tv/", true},
      {"category/tv/", true},       {"/torrent/1/Category-7-Documentary/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_navigation_link(c.href), c.navigation) << c.href;
}

TEST(TorrentPages, RowCapAndDetailLookups) {
  std::string rows;
  // Thirty rows are more than the page cap, and their addresses differ, so none is lost as a
  // duplicate.
  for (int i = 0; i < 30; ++i) {
    rows += "<tr><td><a href=\"/t/" + std::to_string(i) + "\">Ubuntu " + std::to_string(i) + "</a></td>";
    // Only row 1 carries a link of its own, which sets it apart from its neighbours 0 and 2 in the
    // look-up check.
    if (i == 1) rows += "<td><a href=\"magnet:?xt=urn:btih:OWN\">m</a></td>";
    rows += "</tr>";
  }
  const std::string html = "<table><tbody>" + rows + "</tbody></table>";

  // The page gives at most 20 rows, whatever the caller asks for.
  EXPECT_EQ(parse({html, SearchStyleKind::Template, "ubuntu", 50}).results.size(), 20u);

  // Detail pages are asked for rows without links of their own, only when wanted.
  const PageRun run = parse({html, SearchStyleKind::Template, "ubuntu", 3, true});
  ASSERT_EQ(run.results.size(), 3u);
  // With a limit of 3 no page beyond row 2 is asked for, and row 1 is left out because it has its
  // own link.
  EXPECT_EQ(run.detail_requests,
            (std::vector<std::string>{"https://mirror.example/prefix/t/0", "https://mirror.example/prefix/t/2"}));
  EXPECT_EQ(run.results[0].magnet_links, Links{"magnet:?xt=urn:btih:FROM-1"});
  EXPECT_EQ(run.results[1].magnet_links, Links{"magnet:?xt=urn:btih:OWN"});
  // The made-up links number the requests and not the rows, so the third row gets the second
  // reply.
  EXPECT_EQ(run.results[2].magnet_links, Links{"magnet:?xt=urn:btih:FROM-2"});
}

// --- detail pages -----------------------------------------------------------------

class DetailMagnets : public ::testing::Test {
 protected:
  // Gives each test an empty cache directory and its own HTTP client. A failed ASSERT here makes
  // GoogleTest skip the test body, so the bodies can use cache_ and client_ without checking them.
  void SetUp() override {
    testing::clear_proxy_environment();
    ::unsetenv("KOVRA_DATA_DIR");
    // The process id and the test name keep tests running at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("torrent-pages-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended early may have left a directory of the same name
    // with old entries in it.
    std::filesystem::remove_all(dir_);
    auto cache = MagnetCache::create(dir_);
    ASSERT_TRUE(cache.has_value()) << cache.error().message;
    // The cache is held by a unique_ptr, so it has to be moved out of the result.
    cache_ = std::move(*cache);
    net::ClientConfig config;
    config.user_agent = "test-agent";
    auto client = net::HttpClient::create(config);
    ASSERT_TRUE(client.has_value());
    client_.emplace(std::move(*client));
  }
  // remove_all accepts a path that does not exist, so this also works when SetUp stopped before
  // the directory was made.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Loopback pages cannot pass the public-URL guard, so tests of the cache logic use a
  // plain GET.
  static DetailPageGet plain_get() {
    return [](const net::HttpClient& client, const std::string& url, const net::CancelToken& cancel) {
      net::Request request;
      request.url = url;
      // The page limit is set here on the request, and the "/huge" page below is built to go one
      // byte over it.
      request.body_limit = net::kPageBodyLimit;
      request.cancel = cancel;
      return client.get(request);
    };
  }

  std::filesystem::path dir_;
  // The fixture owns the cache and the tests pass a plain pointer to it; a null pointer there
  // means working without a cache.
  std::unique_ptr<MagnetCache> cache_;
  std::optional<net::HttpClient> client_;
};

TEST_F(DetailMagnets, FetchesOnceThenAnswersFromTheCache) {
  FakeHttpServer server;
  // The page offers a link in an href, one in plain text and two in a script. The href has
  // "&amp;", which has to come out as "&".
  server.on("/detail", FakeResponse::html(
                           "<a href=\"magnet:?xt=urn:btih:D1&amp;dn=x\">a</a> magnet:?xt=urn:btih:D2 "
                           "<script>var m='magnet:?xt=urn:btih:D3'; var n='magnet:?xt=urn:btih:D4';</script>"));
  const std::string url = server.url("/detail");

  // Four links are on the page and three come back, in the order in which they appear.
  EXPECT_EQ(fetch_detail_magnets(url, *client_, cache_.get(), plain_get()),
            (Links{"magnet:?xt=urn:btih:D1&dn=x", "magnet:?xt=urn:btih:D2", "magnet:?xt=urn:btih:D3"}));
  // The cache keeps one link per address, the first one found.
  EXPECT_EQ(cache_->get(url), "magnet:?xt=urn:btih:D1&dn=x");

  // A live entry answers with its one link and the page is not fetched again.
  EXPECT_EQ(fetch_detail_magnets(url, *client_, cache_.get(), plain_get()), Links{"magnet:?xt=urn:btih:D1&dn=x"});
  // Still one request after two calls, so the second answer came from the cache.
  EXPECT_EQ(server.request_count("/detail"), 1u);

  // Without a cache every call fetches.
  EXPECT_EQ(fetch_detail_magnets(url, *client_, nullptr, plain_get()).size(), 3u);
  EXPECT_EQ(server.request_count("/detail"), 2u);
}

TEST_F(DetailMagnets, FailuresGiveNoLinksAndStoreNothing) {
  FakeHttpServer server;
  // The error page holds a magnet link on purpose: a 404 must give no links even when its body has
  // some.
  server.on("/missing", FakeResponse::html("magnet:?xt=urn:btih:NOTFOUND", 404));
  server.on("/empty", FakeResponse::html("<p>no links here</p>"));
  FakeResponse huge = FakeResponse::html("magnet:?xt=urn:btih:BIG ");
  // The announced length is one byte over the limit while the real body is short, so the
  // announcement has to be enough for the page to be refused.
  huge.content_length = net::kPageBodyLimit + 1;
  server.on("/huge", huge);
  for (const char* path : {"/missing", "/empty", "/huge"}) {
    const std::string url = server.url(path);
    EXPECT_TRUE(fetch_detail_magnets(url, *client_, cache_.get(), plain_get()).empty()) << path;
    // An empty outcome must not be stored, or later calls would take it as the answer instead of
    // trying the page again.
    EXPECT_FALSE(cache_->get(url).has_value()) << path;
  }
  EXPECT_EQ(cache_->size(), 0u);
}

TEST_F(DetailMagnets, GuardedGetNeverRequestsPrivateAddresses) {
  FakeHttpServer server;
  server.on("/detail", FakeResponse::html("magnet:?xt=urn:btih:PRIVATE"));
  // The page would give a link if it were fetched, so the empty result comes from the guard
  // refusing the loopback address.
  EXPECT_TRUE(fetch_detail_magnets(server.url("/detail"), *client_, cache_.get(), guarded_detail_get(false)).empty());
  // No connection at all, which is stricter than no request: the address has to be refused before
  // anything is opened.
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_EQ(cache_->size(), 0u);
}

}  // namespace
}  // namespace discovery
