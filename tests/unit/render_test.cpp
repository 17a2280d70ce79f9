/*
 * Checks how results, status and fetched pages are turned into text for people and JSON for
 * programs. The first tests build small values by hand and compare mostly whole outputs, so
 * spacing, fallback words and member order are all fixed here. Later, one hostile string,
 * kHostile, is sent through the same renderers and has_controls scans what comes out. Text output
 * must drop terminal controls, while JSON must escape them and still parse back to the original
 * data. The last test pins the manifest document.
 */
#include "cli/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/manifest.hpp"
#include "common/json.hpp"

namespace discovery {
namespace {

// The padding around title, address and content is deliberate: the text listing trims it, while
// the JSON output must keep it. The score is left unset for the tests that need it absent.
SearchResult web_result() {
  SearchResult r;
  r.title = "  Rust  ";
  r.url = " https://www.rust-lang.org/ ";
  r.content = " A language ";
  r.engine = "duckduckgo-lite";
  r.provider = "duckduckgo";
  r.source_domain = "www.rust-lang.org";
  r.via = "clearnet";
  return r;
}

TEST(RenderText, WebAndTorListings) {
  // A title of spaces only counts as missing. Together with the unset fields it brings out every
  // fallback word: "(untitled)", "unknown", "broker" and, in the Tor listing, "clearnet".
  SearchResult blank;
  blank.title = "   ";
  // An entry takes four lines even when empty: heading, address, content and a blank one. The
  // indent stays on the empty ones, hence the lines of three spaces.
  EXPECT_EQ(render_web_results_text({web_result(), blank}),
            "1. Rust [duckduckgo-lite | duckduckgo]\n   https://www.rust-lang.org/\n   A language\n\n"
            "2. (untitled) [unknown | broker]\n   \n   \n\n");
  EXPECT_EQ(render_tor_results_text({blank}), "1. (untitled) [unknown | broker | clearnet]\n   \n   \n\n");
  EXPECT_EQ(render_web_results_text({}), "No results found.\n");
  EXPECT_EQ(render_tor_results_text({}), "No results found.\n");
}

TEST(RenderText, TorrentListingWithMagnetLines) {
  TorrentSearchResult with_links;
  with_links.title = "Ubuntu";
  with_links.url = "https://t.example/1";
  with_links.content = "iso";
  with_links.engine = "nyaa-html";
  // The first link ends in a space that must survive into the output, since magnet links are not
  // trimmed the way titles are.
  with_links.magnet_links = {"magnet:?xt=urn:btih:A ", "magnet:?xt=urn:btih:B"};
  TorrentSearchResult without;
  // Magnet lines follow the entry's blank line and end with a blank line of their own. An entry
  // without links gets neither.
  EXPECT_EQ(render_torrent_results_text({with_links, without}),
            "1. Ubuntu [nyaa-html]\n   https://t.example/1\n   iso\n\n"
            "   magnet: magnet:?xt=urn:btih:A \n   magnet: magnet:?xt=urn:btih:B\n\n"
            "2. (untitled) [unknown]\n   \n   \n\n");
  EXPECT_EQ(render_torrent_results_text({}), "No torrent results found.\n");
  EXPECT_EQ(render_magnet_links_text({"magnet:?a", "magnet:?b"}), "1. magnet:?a\n2. magnet:?b\n");
  EXPECT_EQ(render_magnet_links_text({}), "No magnet links found.\n");
}

// Title, url, content and engine are written even when empty; provider, source_domain, score and
// via vanish when unset. A score of 1.0 must keep its decimal.
TEST(RenderJson, SearchResultMembersInOrderAndOptionalsOmitted) {
  SearchResult r = web_result();
  r.score = 1.0;
  SearchResult bare;
  bare.title = "t";
  EXPECT_EQ(render_search_results_json({r, bare}),
            "[\n"
            "  {\n"
            "    \"title\": \"  Rust  \",\n"
            "    \"url\": \" https://www.rust-lang.org/ \",\n"
            "    \"content\": \" A language \",\n"
            "    \"engine\": \"duckduckgo-lite\",\n"
            "    \"provider\": \"duckduckgo\",\n"
            "    \"source_domain\": \"www.rust-lang.org\",\n"
            "    \"score\": 1.0,\n"
            "    \"via\": \"clearnet\"\n"
            "  },\n"
            "  {\n"
            "    \"title\": \"t\",\n"
            "    \"url\": \"\",\n"
            "    \"content\": \"\",\n"
            "    \"engine\": \"\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(render_search_results_json({}), "[]");
  EXPECT_EQ(render_magnet_links_json({}), "[]");
}

TEST(RenderJson, TorrentResultOrderAndScoresKeepTwoDecimals) {
  TorrentSearchResult r;
  r.title = "T";
  r.engine = "mirror-catalog";
  r.magnet_links = {"magnet:?x"};
  r.provider = "1337x";
  r.via = "clearnet";
  r.source_url = "https://m.example/search/t/1/";
  r.info_hash = "ABC";
  r.size = "1.4GB";
  // Matches the size above: 1.4 × 1024³ is 1503238553.6, with the fraction dropped.
  r.size_bytes = 1503238553;
  r.seeds = 3;
  // Zero leeches is a value, not a gap, so the key must still appear in the list below.
  r.leeches = 0;
  // ordered_json keeps members as they were written. The plain json type would sort them by name
  // and hide a change of order.
  auto doc = nlohmann::ordered_json::parse(render_torrent_results_json({r}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "url", "content", "engine", "magnet_links", "provider", "via",
                                            "source_url", "info_hash", "size", "size_bytes", "seeds", "leeches"}));

  SearchResult scored;
  scored.score = 2.65;
  // 2.65 has no exact binary form; output such as 2.6499999 or a rounded 2.7 would fail this
  // search.
  EXPECT_NE(render_search_results_json({scored}).find("\"score\": 2.65"), std::string::npos);
}

TEST(RenderStatus, TextLineAndJsonShape) {
  SearchStatusSnapshot s;
  s.plugin_version = "0.3.0";
  s.doh = {"cloudflare-dns.com", "dns.google"};
  // Only the number of providers reaches the text line, so ten default entries are enough.
  s.torrent_providers.resize(10);
  EXPECT_EQ(render_status_text(s), "Discovery 0.3.0 | tor=false port=None | cache_entries=0 | providers=10\n");
  s.tor.available = true;
  s.tor.port = 9999;
  s.magnet_cache.entries = 4;
  EXPECT_EQ(render_status_text(s), "Discovery 0.3.0 | tor=true port=Some(9999) | cache_entries=4 | providers=10\n");

  // The empty last_error is printed as null in the JSON, not left out as unset members of search
  // results are.
  s.searxng_endpoints.push_back({"https://a.example", 1, 2, 3, std::nullopt});
  s.torrent_providers = {{"1337x", "1337x", true, true, false}};
  // The test never sets "auto-fallback" or 72, so these pin defaults. The host names assigned to
  // doh come out as primary and fallback, in that order.
  EXPECT_EQ(render_status_json(s),
            R"({
  "plugin_version": "0.3.0",
  "tor": {
    "available": true,
    "port": 9999,
    "mode": "auto-fallback"
  },
  "doh": {
    "primary": "cloudflare-dns.com",
    "fallback": "dns.google"
  },
  "magnet_cache": {
    "entries": 4,
    "ttl_hours": 72
  },
  "searxng_endpoints": [
    {
      "url": "https://a.example",
      "successes": 1,
      "failures": 2,
      "cooldown_until": 3,
      "last_error": null
    }
  ],
  "torrent_providers": [
    {
      "id": "1337x",
      "name": "1337x",
      "supports_clearnet": true,
      "supports_proxy": true,
      "supports_onion": false
    }
  ]
})");
}

// What a hostile page can put in a title, a snippet or its text: a window title, a hidden
// hyperlink, colours, a bell, DEL, a C1 control sequence introducer, a carriage return and
// a forged line of our own output.
const std::string kHostile =
    "A\x1b]0;owned\x07" "B\x1b]8;;http://evil.example\x1b\\link\x1b]8;;\x1b\\ \x1b[31mred\x1b[0m\x7f"
    "\xc2\x9b" "2J\r\n2. forged\tline \xc2\xa0\xc3\xa9";

// Whether a terminal would take anything in the text for a control: C0 but line feed (and
// tab where `tab` says so), DEL, C1.
bool has_controls(std::string_view text, bool tab) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, and every
    // accented letter would count as below 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n' && !(tab && byte == '\t')) || byte == 0x7f) return true;
    // In UTF-8 the C1 controls U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F. So C2 9B is
    // reported, while C2 A0, the no-break space, is not.
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return true;
  }
  return false;
}

TEST(RenderForPeople, PagesAndResultsReachTheTerminalAsTextOnly) {
  // The same text cleaned as one line and as lines; letters beyond ASCII (and U+00A0) stay.
  const std::string as_line =
      "A]0;ownedB]8;;http://evil.example\\link]8;;\\ [31mred[0m2J 2. forged line \xc2\xa0\xc3\xa9";
  // Only the control characters go; the printable rest of each sequence, such as "]0;owned" or
  // "[31m", stays as harmless-looking text. In one-line mode the CR LF and the tab each end up as
  // a single space.
  EXPECT_EQ(text_for_people(kHostile, true), as_line);
  EXPECT_EQ(text_for_people(kHostile),
            "A]0;ownedB]8;;http://evil.example\\link]8;;\\ [31mred[0m2J\n2. forged\tline \xc2\xa0\xc3\xa9");

  SearchResult hit{.title = kHostile, .url = "https://a.example/" + kHostile, .content = kHostile,
                   .engine = kHostile, .provider = kHostile, .via = kHostile};
  TorrentSearchResult row;
  row.title = row.url = row.content = row.engine = kHostile;
  row.magnet_links = {"magnet:?xt=urn:btih:A" + kHostile};
  struct Case {
    std::string what;
    std::string text;
    std::size_t lines;  // as many as the listing has without the page's help
  };
  // The counts are four lines per entry, two more for a torrent with one magnet link (the link and
  // a blank line), and one for a lone link in the magnet list.
  const std::vector<Case> cases = {
      {"web listing", render_web_results_text({hit}), 4},
      {"tor listing", render_tor_results_text({hit}), 4},
      {"torrent listing", render_torrent_results_text({row}), 6},
      {"magnet list", render_magnet_links_text(row.magnet_links), 1},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(has_controls(c.text, false)) << c.what << ": " << c.text;
    // kHostile contains a line feed and a forged "2." entry, so a field that let it through would
    // raise the count even though has_controls accepts line feeds.
    EXPECT_EQ(std::count(c.text.begin(), c.text.end(), '\n'), static_cast<std::ptrdiff_t>(c.lines)) << c.what;
  }
  EXPECT_TRUE(render_web_results_text({hit}).starts_with("1. " + as_line + " [" + as_line + " | " + as_line + "]\n"));

  // A page: title and address one line each, the text keeps its lines and tabs only.
  const FetchedPage page = page_for_people(FetchedPage{kHostile, "https://a.example/", PagePiece{kHostile, 0, 9}});
  // The cleaning was done by page_for_people beforehand; this call only lays out the cleaned page.
  const std::string shown = render_fetched_page(page);
  EXPECT_FALSE(has_controls(shown, true)) << shown;
  EXPECT_TRUE(shown.starts_with("Title: " + as_line + "\nURL: https://a.example/\n\nA]0;owned")) << shown;
}

// The JSON we print escapes DEL and the C1 controls too, and reads back as the same data.
TEST(RenderForPeople, JsonEscapesEveryTerminalControl) {
  SearchResult hit{.title = kHostile, .url = "https://a.example/", .engine = "e"};
  // Covers both ways of writing JSON, the indented listing and the compact form, with the same
  // string.
  for (const std::string& text : {render_search_results_json({hit}), compact_json(nlohmann::json{{"t", kHostile}})}) {
    EXPECT_FALSE(has_controls(text, false)) << text;
    EXPECT_NE(text.find(R"(\u001b]0;owned\u0007)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(\u007f\u009b2J\r\n)"), std::string::npos) << text;
  }
  // Parsing undoes the escapes, so programs reading the JSON get the page's title back unchanged,
  // controls included.
  EXPECT_EQ(nlohmann::json::parse(render_search_results_json({hit}))[0]["title"], kHostile);
  EXPECT_EQ(escape_terminal_controls("plain \xc2\xa0 text"), "plain \xc2\xa0 text");
}

TEST(Manifest, IsTheFixedDocument) {
  // Pins the length in bytes, so any edit to the manifest, even to its white space, needs this
  // number changed too.
  EXPECT_EQ(kManifest.size(), 723u);
  EXPECT_TRUE(kManifest.ends_with("}\n\n"));
  auto doc = nlohmann::ordered_json::parse(kManifest);
  // Arrays compare in order, so adding, removing or moving a command fails here.
  EXPECT_EQ(doc["commands"], nlohmann::ordered_json({"web-search", "tor-search", "web-fetch", "torrent-search",
                                                     "torrent-extract", "search-status", "manifest", "serve-mcp"}));
  EXPECT_EQ(doc["version"], "0.3.0");
}

}  // namespace
}  // namespace discovery
