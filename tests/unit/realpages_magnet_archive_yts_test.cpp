// Regression checks on the services' real answers (../shared/realpages) for readers that
// the web work does not change: magnet links of real detail pages (Nyaa, 1337x,
// LimeTorrents), the Internet Archive's advanced search and the YTS list API. Expected
// values were read off the pages and answers themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../support/fixture.hpp"
#include "magnet/magnet_extract.hpp"
#include "torrent/yts.hpp"
#include "torrent/archive.hpp"
#include "torrent/nyaa.hpp"

namespace discovery {
namespace {

// Real pages show what small samples may not: long tracker lists, differing escapes and repeated
// anchors. The link has to come out character for character, since it is handed on as an address
// and not rebuilt from its parts.
TEST(RealPages, DetailPagesGiveTheirOneMagnetLink) {
  struct Case {
    // Path of the saved page below the shared test data; it also labels a failed comparison.
    std::string page;
    std::string magnet;  // the page's magnet anchor, entities decoded
  };
  // Only HTML entities are decoded. Percent escapes stay, the plus signs in the LimeTorrents name
  // stay, and the hash keeps its case: lower in the Nyaa link, upper in the other two. The 1337x
  // link names udp tracker.opentrackr.org:1337 twice, and both stay: repeats are removed between
  // links, not inside one. Adjacent literals join into one string, so a comma belongs only after
  // the last piece of a link.
  const Case cases[] = {
      {"realpages/nyaa/view_detail_SubsPlease-Danjo-no-Yuujou-01_with-magnet_emul_2025-04.html",
       "magnet:?xt=urn:btih:1695d42fae2d7655e544fa3a92f5d90fa0719106"
       "&dn=%5BSubsPlease%5D%20Danjo%20no%20Yuujou%20wa%20Seiritsu%20suru%20-%2001%20%281080p%29%20%5B605B7639%5D.mkv"
       "&tr=http%3A%2F%2Fnyaa.tracker.wf%3A7777%2Fannounce&tr=udp%3A%2F%2Fopen.stealth.si%3A80%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.opentrackr.org%3A1337%2Fannounce&tr=udp%3A%2F%2Fexodus.desync.com%3A6969%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.torrent.eu.org%3A451%2Fannounce"},
      // Two anchors carry the same link: it is given once.
      {"realpages/1337x/detail_Silo-S03E06-G66_with-magnet_nomercy_2026-08.html",
       "magnet:?xt=urn:btih:00784AF82A96D3B9600AED78BCB2B4B3D40932F3"
       "&dn=Silo.S03E06.The.Drive.2160p.ATVP.WEB-DL.ITA.ENG.DDP5.1.Atmos.DV.HDR.H.265-G66.mkv"
       "&tr=udp%3A%2F%2Fopen.stealth.si%3A80%2Fannounce&tr=udp%3A%2F%2Ftracker.opentrackr.org%3A1337%2Fannounce"
       "&tr=udp%3A%2F%2Fopen.demonii.com%3A1337%2Fannounce&tr=http%3A%2F%2Ftracker.opentrackr.org%3A1337%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.dler.com%3A6969%2Fannounce&tr=http%3A%2F%2Ftracker.bt4g.com%3A2095%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.tryhackx.org%3A6969%2Fannounce&tr=udp%3A%2F%2Fevan.im%3A6969%2Fannounce"
       "&tr=udp%3A%2F%2Fbittorrent-tracker.e-n-c-r-y-p-t.net%3A1337%2Fannounce"
       "&tr=http%3A%2F%2Ftracker.renfei.net%3A8080%2Fannounce&tr=https%3A%2F%2Ftr.nyacat.pw%2Fannounce"
       "&tr=http%3A%2F%2Ftracker.dhitechnical.com%3A6969%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.flatuslifir.is%3A6969%2Fannounce&tr=udp%3A%2F%2Ftracker.bluefrog.pw%3A2710%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.opentrackr.org%3A1337%2Fannounce"
       "&tr=http%3A%2F%2Ftracker.openbittorrent.com%3A80%2Fannounce"
       "&tr=udp%3A%2F%2Fopentracker.i2p.rocks%3A6969%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.internetwarriors.net%3A1337%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.leechers-paradise.org%3A6969%2Fannounce&tr=udp%3A%2F%2Fcoppersurfer.tk%3A6969%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.zer0day.to%3A1337%2Fannounce"},
      {"realpages/limetorrents/detail_Silo-S03E06-CAKES_with-magnet_nomercy_2026-08.html",
       "magnet:?xt=urn:btih:92D8A3F6864911EF292B4BE0DD5286406396D2B3&dn=Silo+S03E06+1080p+WEB+H264-CAKES"
       "&tr=udp%3A%2F%2Fopen.stealth.si%3A80%2Fannounce&tr=udp%3A%2F%2Ftracker.opentrackr.org%3A1337%2Fannounce"
       "&tr=udp%3A%2F%2Fexodus.desync.com%3A6969%2Fannounce&tr=udp%3A%2F%2Ftracker.torrent.eu.org%3A451%2Fannounce"
       "&tr=udp%3A%2F%2Fopen.demonii.com%3A1337%2Fannounce&tr=udp%3A%2F%2Ftracker.dler.org%3A6969%2Fannounce"
       "&tr=udp%3A%2F%2Fexplodie.org%3A6969%2Fannounce&tr=udp%3A%2F%2Ftracker.ololosh.space%3A6969%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.dump.cl%3A6969%2Fannounce&tr=udp%3A%2F%2Ftracker.bittor.pw%3A1337%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker-udp.gbitt.info%3A80%2Fannounce"
       "&tr=udp%3A%2F%2Fretracker01-msk-virt.corbina.net%3A80%2Fannounce"
       "&tr=udp%3A%2F%2Fopen.free-tracker.ga%3A6969%2Fannounce&tr=udp%3A%2F%2Fns-1.x-fins.com%3A6969%2Fannounce"
       "&tr=udp%3A%2F%2Fleet-tracker.moe%3A1337%2Fannounce&tr=udp%3A%2F%2Fp4p.arenabg.com%3A1337%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.leechers-paradise.org%3A6969%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.open-internet.nl%3A6969%2Fannounce"
       "&tr=udp%3A%2F%2Ftracker.pirateparty.gr%3A6969%2Fannounce&tr=udp%3A%2F%2Fdenis.stalker.upeer.me%3A6969%2Fannounce"},
  };
  for (const auto& c : cases) {
    // Declares page inside the loop body, so each pass reads its own file. A skip in gtest applies
    // to the whole test, not to one pass of a loop, so it would leave the later pages unchecked
    // too.
    DISCOVERY_READ_SHARED_OR_SKIP(page, c.page);
    // Comparing whole vectors checks the number of links as well as the text: a second copy of the
    // same link, or a stray one from elsewhere on the page, fails here.
    EXPECT_EQ(magnet_links_in_page(page, 5), std::vector<std::string>{c.magnet}) << c.page;
  }
}

// The same saved page gives a magnet link in the test above, yet it has no rows of search results.
// The search reader must report that as an error and not as a success with an empty list, nor may
// it turn the detail page's own link into a result.
TEST(RealPages, NyaaDetailPageIsNoSearchPage) {
  DISCOVERY_READ_SHARED_OR_SKIP(
      page, "realpages/nyaa/view_detail_SubsPlease-Danjo-no-Yuujou-01_with-magnet_emul_2025-04.html");
  const auto results = parse_nyaa_results(page, "https://nyaa.si", "https://nyaa.si/?f=0&c=0_0&q=x", 40);
  // Stops the test if a list did come back, because error() on the next line may be read only when
  // there is no value.
  ASSERT_FALSE(results.has_value());
  // Pins the exact wording, so a change to the provider's message has to be made here too.
  EXPECT_EQ(results.error().message, "Nyaa provider returned no results");
}

// Reads one saved answer and checks three things in turn: how many items are taken, the fields of
// chosen items, and a rule that holds for the whole list.
TEST(RealPages, InternetArchiveAdvancedSearch) {
  DISCOVERY_READ_SHARED_OR_SKIP(body, "realpages/internetarchive/advancedsearch_collection-nasa_rows50.json");
  // The reader gets this address as an argument and copies it to source_url. It makes no request,
  // so the address need not be the one that produced the saved answer.
  const std::string search_url = "https://archive.org/advancedsearch.php?q=nasa";
  const auto results = parse_archive_results(body, "https://archive.org", search_url, 50);
  // An assertion rather than an expectation, because the lines below dereference results; on
  // failure the reader's own message is printed.
  ASSERT_TRUE(results.has_value()) << results.error().message;
  // Also guards the indexing below: the last row uses index 39, the highest valid one in a list of
  // 40. The 50 passed to the reader does not raise its own maximum.
  ASSERT_EQ(results->size(), 40u);  // 50 items answered, at most 40 taken

  struct Row {
    // Position in the results counted from 0. The rows are a selection, so the position has to be
    // stated.
    std::size_t index;
    std::string title;
    // The item's own name at the Archive, which ends its details address.
    std::string identifier;
    std::string content;
  };
  // Items 0 and 2 agree in title and description and differ only in identifier, so both must
  // survive: items are not merged by title. Item 8 has quotation marks in its title. Item 38 is
  // cut in the middle of a word ("cooperati..."), since the limit counts characters and does not
  // look for a word's end. Item 39 is the last one taken.
  const Row rows[] = {
      {0, "Red rover Goes To Mars-Student Astronaut B-Roll Compilation",
       "1redRoverGoesToMars-studentAstronautB-rollCompilation",
       "A brief compilation of b-roll of Student Astronauts Courtney Dressing and Rafael Morozowski working with the "
       "Spirit rover team. Master: DVCProHD."},
      // Same title, another item.
      {2, "Red rover Goes To Mars-Student Astronaut B-Roll Compilation",
       "Archive_test_redRoverGoesToMars-studentAstronautB-rollCompilation",
       "A brief compilation of b-roll of Student Astronauts Courtney Dressing and Rafael Morozowski working with the "
       "Spirit rover team. Master: DVCProHD."},
      {3, "Physics of Toys", "PhysicsOfToys", "NASA video"},
      {8, "MER \"Spirit\" Stand Up Compilation", "1merspiritStandUpCompilation",
       "MER Team reacts to confirmation of stand up deployment of Spirit rover. Master: DVCProHD. Audio 1: Mono mix "
       "2: Mono mix."},
      // 1,106 characters: the first 700 and "...".
      {38, "Administrator Bolden in Cairo", "463755main_bolden_cairo",
       "NASA Administrator Charles Bolden, met with professors and graduate students of Science programs at Cairo "
       "University, met with the Egyptian Ministry of Higher Education and Scientific Research, and gave a "
       "presentation at the American University in Cairo called ''Developments in Space Exploration and the Future "
       "of International Cooperation.'' He also talked with secondary school students and teachers, and made a "
       "visit to a conference on remote sensing funded jointly by the U.S.-Egypt Science and Technology Fund. His "
       "visit to Egypt comes shortly after the first anniversary of President Barack Obama's historic visit to Cairo "
       "in which he launched his New Beginning Initiative to enhance cooperati..."},
      {39, "House Hearing NASA Human Spaceflight Plan", "201005260008HQ",
       "Apollo 11 Commander Neil Armstrong makes a point as he testifies during a hearing before the House Science "
       "and Technology Committee, Tuesday, May 26, 2010, at the Rayburn House office building on Capitol Hill in "
       "Washington. The hearing was to review proposed human spaceflight plan by NASA. Photo Credit: NASA/Paul E. "
       "Alers"},
  };
  for (const auto& row : rows) {
    // Adds the item to the messages of failures in this pass. It counts from 1, so index 38
    // appears as "archive item 39".
    SCOPED_TRACE("archive item " + std::to_string(row.index + 1));
    const TorrentSearchResult& result = (*results)[row.index];
    EXPECT_EQ(result.title, row.title);
    // Built from the base address passed to the reader, the fixed path /details/ and the
    // identifier, so the two items with the same title still get different addresses.
    EXPECT_EQ(result.url, "https://archive.org/details/" + row.identifier);
    EXPECT_EQ(result.content, row.content);
    EXPECT_EQ(result.engine, "archive-search");
    EXPECT_EQ(result.provider, "archive");
    EXPECT_EQ(result.source_url, search_url);
    EXPECT_TRUE(result.magnet_links.empty());
    // The seed count is absent, not zero: nothing is known about seeds here. The YTS test below
    // has the other case, where 0 is a count that was given.
    EXPECT_FALSE(result.seeds.has_value());
  }
  // Every item of the answer has a description of its own.
  for (const auto& result : *results) EXPECT_FALSE(result.content.starts_with("Result from ")) << result.url;
}

// Here the table covers the whole list taken, one row per movie in the order of the answer, so a
// movie skipped or moved shows up as mismatches from that row on.
TEST(RealPages, YtsListMovies) {
  DISCOVERY_READ_SHARED_OR_SKIP(body, "realpages/yts/list_movies_limit50_netflix-app_2021-02.json");
  // Copied to source_url like the search address above. Its limit=20 has no effect on the saved
  // answer, which holds 50 movies; the reader itself stops at 20.
  const std::string api_url = "https://yts.mx/api/v2/list_movies.json?query_term=x&limit=20";
  // Four of the arguments come back in the results: the label as provider, the base address at the
  // start of the movie's url, api_url as source_url, and "proxy" as via. Checking them shows that
  // none are swapped, which the compiler could not tell, as all four are given as text.
  const auto results = parse_yts_results(body, "yts", "https://yts.mx", api_url, "proxy", 50);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  // The table below has 20 rows, and the loop uses its size to index the results, so a shorter
  // list has to stop the test here.
  ASSERT_EQ(results->size(), 20u);  // 50 movies answered, at most 20 taken

  // Each movie's first torrent (the 720p one) gives the magnet link, seeds and size.
  struct Row {
    // The movie's name followed by its year in brackets.
    std::string title;
    // Last part of the movie's page address. Punctuation is gone from it: "MLK/FBI" has
    // mlkfbi-2020, and "In My Father's House" has in-my-fathers-house-2015.
    std::string slug;
    // Info hash of the chosen torrent in upper case, the form in which the magnet link must carry
    // it.
    std::string hash;
    std::uint32_t seeds;
    // Kept as text and compared as text, so unit and decimals have to match: "997 MB" has no
    // decimals and "1.01 GB" another unit.
    std::string size;
  };
  const Row rows[] = {
      {"Average Joe (2021)", "average-joe-2021", "563EB6552E7F74355ED3B2E978D4B074D3FB7D47", 0, "802.12 MB"},
      {"Kitty Mammas (2020)", "kitty-mammas-2020", "EF9A26D7FFD5B4383C3B916862968D5AE6B23331", 0, "853.51 MB"},
      {"Andy Murray: Resurfacing (2019)", "andy-murray-resurfacing-2019", "4F449BE48339301DCE06FF1AE1105A20DA82B259",
       0, "997 MB"},
      {"Figli (2020)", "figli-2020", "516ABC0CDDF4A95285D64FF048FEEF8AB16B0E94", 0, "902.64 MB"},
      {"MLK/FBI (2020)", "mlkfbi-2020", "C5B50731CD73B169BBF4BD51E4E277AF9EEF7DE4", 0, "973.77 MB"},
      {"All Too Human (2018)", "all-too-human-2018", "9E49FF6F0D8F204B918F874AF80DBF51E55144D9", 0, "887.19 MB"},
      {"Zigs (2001)", "zigs-2001", "1B8C0152DDD6D80C93F1AEAAC427FCCAB008F50C", 39, "854.04 MB"},
      {"Hacks (1997)", "hacks-1997", "AA8C87ACA98D04EF0D50909CED9C39C786501F58", 0, "858.87 MB"},
      {"In My Father's House (2015)", "in-my-fathers-house-2015", "EC99C236A797797C98EFE230E3410E2EF966C73B", 0,
       "854.86 MB"},
      {"The Pembrokeshire Murders: Catching the Gameshow Killer (2021)",
       "the-pembrokeshire-murders-catching-the-gameshow-killer-2021", "CFEFDE7E12486ED0979EDACF4BECF1CCB5C48901", 54,
       "428.94 MB"},
      {"Tengoku ni ichiban chikai shima (1984)", "tengoku-ni-ichiban-chikai-shima-1984",
       "3392E93F30F22E76CD5B766E08049CCAD5E7F204", 24, "943.21 MB"},
      {"Lonelyheart (1985)", "lonelyheart-1985", "BD1B2DF241080FA8D86852E4A365DD3054C37F5F", 0, "1.01 GB"},
      {"Signed Sealed Delivered (2013)", "signed-sealed-delivered-2013", "9B291B1ED7A6D9F234D19C5CB8679B0C110D6C88",
       0, "792.92 MB"},
      {"Party Mom (2018)", "party-mom-2018", "87A7C0D7CF868297C125EEB20823F5C0C36A4241", 90, "809.43 MB"},
      {"The Secret Lives of Cheerleaders (2019)", "the-secret-lives-of-cheerleaders-2019",
       "4314F14D97913E44AC3F66631E3375CE8F394A89", 0, "804.93 MB"},
      {"Psycho Stripper (2019)", "psycho-stripper-2019", "DF6A299E29135B4C5674664AAFC25881E3AAF699", 98,
       "840.89 MB"},
      {"The Captive Nanny (2020)", "the-captive-nanny-2020", "CB89DA385D27D56832B840BFBA268BA2D2B32EA7", 81,
       "819.49 MB"},
      {"Some Kind of Heaven (2020)", "some-kind-of-heaven-2020", "1E8B4EA9393B0F808FA14CE1DD9C9C78522926D9", 112,
       "760.42 MB"},
      {"Driven to the Edge (2020)", "driven-to-the-edge-2020", "06BA05E05E4FC5E370AE318006259A5DF0DF1EA4", 207,
       "782.18 MB"},
      {"Her Dark Past (2016)", "her-dark-past-2016", "6CF1CD5C5CA94FCE587253C8704D9DA9587E144D", 0, "805.29 MB"},
  };
  // Takes its bound from the table, not from the results, so a row added beyond the 20 movies
  // taken would read past the end of the list unless the asserted size changed with it.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("movie " + std::to_string(i + 1) + ": " + rows[i].title);
    const MirrorTorrentResult& result = (*results)[i];
    EXPECT_EQ(result.title, rows[i].title);
    EXPECT_EQ(result.url, "https://yts.mx/movies/" + rows[i].slug);
    // One link per movie, made of the hash alone, with no name and no trackers. A second link, or
    // an added parameter, fails the comparison.
    EXPECT_EQ(result.magnet_links, std::vector<std::string>{"magnet:?xt=urn:btih:" + rows[i].hash});
    // Wrapping the number makes an empty seed count differ from 0. "Average Joe (2021)" must hold
    // the value 0, so a reader that treated zero as missing would fail here.
    EXPECT_EQ(result.seeds, std::optional<std::uint32_t>(rows[i].seeds));
    EXPECT_EQ(result.size, std::optional<std::string>(rows[i].size));
    EXPECT_EQ(result.provider, "yts");
    EXPECT_EQ(result.via, "proxy");
    EXPECT_EQ(result.source_url, api_url);
  }
  // A summary below the limit comes back whole, without the three dots.
  EXPECT_EQ((*results)[0].content,
            "When Lord Menace returns from the dead to terrorize San Antonio, the old gang must reassemble to fight "
            "evil once more. Unfortunately since their last adventure the gang has become complacent, they have "
            "families, lives, weight gain, so how can they fight an otherworldly evil when they must first get into "
            "shape?");
  // 734 characters: the first 700 and "...".
  EXPECT_EQ((*results)[8].content,
            "IN MY FATHER'S HOUSE explores identity and legacy in the African-American family, as Grammy "
            "award-winning rapper Che 'Rhymefest' Smith and his long-lost father reconnect and try to build a new "
            "future in Chicago's turbulent South Side. Himself a child of a broken home, Che hasn't seen his father, "
            "Brian, in over 20 years, and presumes him dead. But after buying his father's childhood home, Che sets "
            "out to find him, and learns that his is now a homeless alcoholic living only several blocks away/ The "
            "film offers a probing take on memory and identity in a family two generations removed from slavery as "
            "it tracks Che and Brian's shared journey to create a new legacy for themselves, their community ...");
  // An empty summary stays empty: no other text is put in its place, and the movie is still taken,
  // as its row in the table shows.
  EXPECT_EQ((*results)[9].content, "");  // its summary is empty
}

}  // namespace
}  // namespace discovery
