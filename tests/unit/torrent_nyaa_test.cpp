// Nyaa: the result table of its search page, and the one request the provider sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fake_http_server.hpp"
#include "torrent/nyaa.hpp"
#include "../support/fixture.hpp"

namespace discovery {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;
using Links = std::vector<std::string>;

constexpr std::string_view kBase = "https://nyaa.example";
// The parser hands this back unchanged as source_url. It takes no query argument, so the word in
// this address does not filter the rows.
constexpr std::string_view kSearch = "https://nyaa.example/?f=0&c=0_0&q=harbor";

std::string fixture(const std::string& name) { return testing::read_fixture("nyaa/" + name); }

// The limit of 10 is above the three rows expected, so the count below shows which rows are
// skipped and not where a cap falls.
TEST(NyaaParser, ReadsTheResultTable) {
  const auto results = parse_nyaa_results(fixture("search.html"), kBase, kSearch, 10);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 3u);

  // The comment counter before the title link is passed over.
  const auto& first = (*results)[0];
  // The title is the text of the title link alone, while the content two checks below also keeps
  // the comment counter "3" in front of it.
  EXPECT_EQ(first.title, "[Kobo] Harbor Lights - 01 [1080p].mkv");
  EXPECT_EQ(first.url, "https://nyaa.example/view/1800001");
  EXPECT_EQ(first.content, "3 [Kobo] Harbor Lights - 01 [1080p].mkv | 1.4 GiB | 2024-04-24 23:06 | 120 | 4 | 900");
  // The adjacent literals join into one string, so the "%" ending the first and the "2001"
  // starting the second read as an encoded space followed by "01".
  EXPECT_EQ(first.magnet_links,
            Links{"magnet:?xt=urn:btih:0a1b2c3d4e5f60718293a4b5c6d7e8f901234567&dn=%5BKobo%5D%20Harbor%20Lights%20-%"
                  "2001&tr=http%3A%2F%2Fnyaa.tracker.wf%3A7777%2Fannounce"});
  EXPECT_EQ(first.engine, "nyaa-html");
  EXPECT_EQ(first.provider, "nyaa");
  EXPECT_EQ(first.via, "clearnet");
  EXPECT_EQ(first.source_url, kSearch);
  // The size, seeders and leechers columns, and the magnet link's hash.
  EXPECT_EQ(first.info_hash, "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567");
  EXPECT_EQ(first.size, "1.4 GiB");
  // 1.4 GiB is 1.4 x 1073741824 = 1503238553.6 bytes; the fraction is cut off, not rounded up.
  EXPECT_EQ(first.size_bytes, 1503238553u);
  EXPECT_EQ(first.seeds, 120u);
  EXPECT_EQ(first.leeches, 4u);

  // Equal magnet anchors are all kept.
  const auto& second = (*results)[1];
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(second.magnet_links, (Links{"magnet:?xt=urn:btih:BBBB&dn=batch", "magnet:?xt=urn:btih:BBBB&dn=batch"}));
  EXPECT_EQ(second.info_hash, "BBBB");
  // This is 12 x 1073741824, that is 12 GiB with 1024-based units.
  EXPECT_EQ(second.size_bytes, 12884901888u);
  EXPECT_EQ(second.seeds, 45u);
  EXPECT_EQ(second.leeches, 2u);

  // A blank title link and blank cells get the fixed texts; rows without an address or
  // whose link is outside the two-column cell are skipped. A row narrower than the header
  // shows no counts, and without a magnet link it has no hash.
  const auto& third = (*results)[2];
  EXPECT_EQ(third.title, "Nyaa result");
  EXPECT_EQ(third.content, "Result from Nyaa index");
  EXPECT_EQ(third.url, "https://nyaa.example/view/1800004");
  // Each optional counts as true when it holds a value, even a zero, so this fails if any one of
  // the five is set.
  EXPECT_FALSE(third.info_hash || third.size || third.size_bytes || third.seeds || third.leeches);
}

// A table whose header is `header` and whose one row has `cells` after its title cell.
std::string counts_page(std::string_view header, std::string_view cells, bool with_head = true) {
  std::string page = "<table>";
  // The string_view is copied into a std::string so that + can append the closing tags. Without
  // with_head there is no thead element at all, which differs from an empty header row.
  if (with_head) (page += "<thead><tr>") += std::string(header) + "</tr></thead>";
  // The title cell spans two columns like the Name header, so the first of the cells passed in
  // falls under the third column.
  page += "<tbody><tr><td colspan=\"2\"><a href=\"/view/1\">Harbor</a></td>";
  (page += cells) += "</tr></tbody></table>";
  return page;
}

// A row's cells are trusted only when the row is as wide as its header. kHeader has a two-column
// cell and four more; four cells after the title fit it, while three or five shift the columns and
// give no size or counts.
TEST(NyaaParser, CountsComeOnlyFromTheColumnsTheHeaderNames) {
  using OptU32 = std::optional<std::uint32_t>;
  // The count headers have no visible text, so their kind has to come from the attributes. The
  // Size header shows its name as text.
  constexpr std::string_view kHeader =
      R"(<th class="hdr-name" colspan="2">Name</th><th class="hdr-size">Size</th>)"
      R"(<th class="hdr-seeders" title="Seeders"><i></i></th><th class="hdr-leechers" title="Leechers"></th>)"
      R"(<th class="hdr-downloads" title="Completed downloads"></th>)";
  // An expected nullopt means that no value was read, which is different from a count of 0, as in
  // the first case's leeches.
  struct Case {
    const char* what;
    std::string page;
    std::optional<std::string> size;
    OptU32 seeds;
    OptU32 leeches;
  } cases[] = {
      {"the header's columns", counts_page(kHeader, "<td>700 MiB</td><td>1,204</td><td>0</td><td>9</td>"),
       "700 MiB", 1204u, 0u},
      {"plain header texts name the columns too",
       counts_page("<th colspan=2>Name</th><th>Size</th><th>Seeders</th><th>Leechers</th><th>Done</th>",
                   "<td>5.7GB</td><td>3</td><td>2</td><td>1</td>"),
       "5.7GB", 3u, 2u},
      {"cells showing no count", counts_page(kHeader, "<td>-</td><td>-</td><td> </td><td>9</td>"), std::nullopt,
       std::nullopt, std::nullopt},
      {"a row one cell short (no downloads)", counts_page(kHeader, "<td>700 MiB</td><td>12</td><td>3</td>"),
       std::nullopt, std::nullopt, std::nullopt},
      {"a row one cell wider", counts_page(kHeader, "<td>1</td><td>700 MiB</td><td>12</td><td>3</td><td>9</td>"),
       std::nullopt, std::nullopt, std::nullopt},
      {"cells of another kind in the columns", counts_page(kHeader, "<td>12</td><td>2024-04-24</td><td>3 MiB</td><td>9</td>"),
       std::nullopt, std::nullopt, std::nullopt},
      {"a column named twice is no column",
       counts_page(R"(<th colspan=2>Name</th><th>Size</th><th>Seeders</th><th title="Seeders">S</th><th>Leechers</th>)",
                   "<td>1 GB</td><td>5</td><td>6</td><td>7</td>"),
       "1 GB", std::nullopt, 7u},
      {"a header cell naming two kinds names none",
       counts_page("<th colspan=2>Name</th><th>Size</th><th>Seeders/Leechers</th>", "<td>1 GB</td><td>5</td>"),
       "1 GB", std::nullopt, std::nullopt},
      {"no header", counts_page("", "<td>700 MiB</td><td>12</td><td>3</td><td>9</td>", false), std::nullopt,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto results = parse_nyaa_results(c.page, kBase, kSearch, 5);
    ASSERT_TRUE(results.has_value()) << results.error().message;
    // Unusable columns cost a row its counts, never its place in the results.
    ASSERT_EQ(results->size(), 1u);
    const auto& r = results->front();
    EXPECT_EQ(r.size, c.size);
    // Only the presence of the byte figure is compared here: it must be set exactly when the size
    // text is. Exact figures are checked in ReadsTheResultTable.
    EXPECT_EQ(r.size_bytes.has_value(), c.size.has_value());
    EXPECT_EQ(r.seeds, c.seeds);
    EXPECT_EQ(r.leeches, c.leeches);
    // A find result of 0 means that the content starts with the title text.
    EXPECT_EQ(r.content.find("Harbor"), 0u);  // the row text stays the content
  }
}

// The 75 rows have different addresses, so a smaller result count cannot come from merging
// duplicates.
TEST(NyaaParser, RowCapAndEmptyPages) {
  std::string page = "<table><tbody>";
  for (int i = 0; i < 75; ++i) {
    page += "<tr><td colspan=\"2\"><a href=\"/view/" + std::to_string(i) + "\">Item " + std::to_string(i) +
            "</a></td></tr>";
  }
  page += "</tbody></table>";
  EXPECT_EQ(parse_nyaa_results(page, kBase, kSearch, 3)->size(), 3u);
  // With 100 asked for and 75 present, the parser's own cap of 40 decides.
  EXPECT_EQ(parse_nyaa_results(page, kBase, kSearch, 100)->size(), 40u);
  // A limit of 0 gives the same error as a page without rows, not an empty list.
  EXPECT_EQ(parse_nyaa_results(page, kBase, kSearch, 0).error().message, "Nyaa provider returned no results");
  EXPECT_EQ(parse_nyaa_results(fixture("header_only.html"), kBase, kSearch, 5).error().message,
            "Nyaa provider returned no results");
}

TEST(NyaaProvider, SendsOneBrowserLikeRequest) {
  // A proxy variable in the environment could lead the request away from the loopback server.
  testing::clear_proxy_environment();
  FakeHttpServer server;
  server.on("/", FakeResponse::html(fixture("search.html")));
  // The query holds a space, a slash and a letter outside ASCII, which must arrive as %20, %2F and
  // the two UTF-8 bytes %C3%BC.
  auto results = nyaa_torrent_search(server.base_url(), "harbor lights/ü", 5);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  EXPECT_EQ(results->size(), 3u);
  EXPECT_EQ(results->front().url, server.url("/view/1800001"));
  EXPECT_EQ(results->front().source_url, server.url("/?f=0&c=0_0&q=harbor%20lights%2F%C3%BC"));
  const auto requests = server.requests();
  // This has to stop the test before requests[0] is read from an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/?f=0&c=0_0&q=harbor%20lights%2F%C3%BC");
  EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36");
}

TEST(NyaaProvider, HttpErrorsAndOversizedPages) {
  testing::clear_proxy_environment();
  FakeHttpServer server;
  server.on("/", FakeResponse::html("slow down", 429));
  EXPECT_EQ(nyaa_torrent_search(server.base_url(), "x", 5).error().message,
            "Nyaa provider failed: HTTP 429 Too Many Requests");

  // This replaces the 429 answer for the same path. The fixture has readable rows, so the expected
  // error shows that an oversized page is refused whole and not parsed up to the limit.
  server.on("/", FakeResponse::endless(fixture("search.html")));
  EXPECT_EQ(nyaa_torrent_search(server.base_url(), "x", 5).error().message, "Response exceeded 1500000 byte limit");
}

TEST(NyaaProvider, ErrorStatusIsTheAnswerWhateverTheBodyDoes) {
  // The body of an error page is never read: one cut short or stalling changes nothing,
  // and a stalled one does not hold the call until the client's time-out.
  testing::clear_proxy_environment();
  for (const FakeResponse& page : {FakeResponse::cut_body(503, "<html>Serv", 5000),
                                   FakeResponse::stalled_body(503, "<html>Serv")}) {
    // A fresh server for each page makes the request count below belong to that page alone.
    FakeHttpServer server;
    server.on("/", page);
    // The steady clock is not moved by changes of the system time, so the measured span is real.
    const auto start = std::chrono::steady_clock::now();
    auto outcome = nyaa_torrent_search(server.base_url(), "x", 5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "Nyaa provider failed: HTTP 503 Service Unavailable");
    // One request also means that a 503 is not tried again.
    EXPECT_EQ(server.request_count(), 1u);
  }
}

}  // namespace
}  // namespace discovery
