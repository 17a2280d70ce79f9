// The built-in catalogue, its search addresses and the YTS answer.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/settings.hpp"
#include "torrent/catalog.hpp"
#include "torrent/yts.hpp"
#include "../support/fixture.hpp"

namespace discovery {
namespace {

// Names are relative to the fixture root, so callers include the subdirectory, as in
// "yts/list_movies.json".
std::string fixture(const std::string& name) { return testing::read_fixture(name); }

TEST(TorrentCatalog, TenIndexesInSearchOrderWithTheirMirrors) {
  const auto providers = bundled_providers(Settings{});
  // One row for each index in search order, with the number of mirrors and the path its proxy
  // addresses must end in. Rows without proxies have an empty path, which is not used.
  struct Row {
    const char* id;
    const char* name;
    std::size_t clearnet, proxy;
    const char* proxy_prefix;
  } expected[] = {
      {"1337x", "1337x", 4, 3, "/1337x"},     {"thepiratebay", "ThePirateBay", 3, 2, "/tpb"},
      {"yts", "YTS", 3, 0, ""},               {"torrentgalaxy", "TorrentGalaxy", 2, 0, ""},
      {"eztv", "EZTV", 3, 0, ""},             {"kickass", "Kickass", 3, 0, ""},
      {"limetorrents", "LimeTorrents", 2, 0, ""}, {"solidtorrents", "SolidTorrents", 1, 0, ""},
      {"bt4g", "BT4G", 2, 0, ""},             {"torrentz2", "Torrentz2", 1, 0, ""},
  };
  // This has to be a fatal check: the loop indexes expected by the provider's position, and a
  // longer catalogue would read past the array.
  ASSERT_EQ(providers.size(), std::size(expected));
  std::set<std::string> hosts;
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const auto& p = providers[i];
    // Adds the index id to failures inside the loop, where the messages otherwise show just the
    // values.
    SCOPED_TRACE(p.id);
    EXPECT_EQ(p.id, expected[i].id);
    EXPECT_EQ(p.name, expected[i].name);
    EXPECT_EQ(p.clearnet_mirrors.size(), expected[i].clearnet);
    EXPECT_EQ(p.proxy_mirrors.size(), expected[i].proxy);
    EXPECT_TRUE(p.onion_mirrors.empty());
    EXPECT_EQ(p.id, torrent_index_ids()[i]);  // the override keys follow the catalogue
    for (const auto& m : p.proxy_mirrors) EXPECT_TRUE(m.ends_with(expected[i].proxy_prefix)) << m;
    for (const auto* list : {&p.clearnet_mirrors, &p.proxy_mirrors}) {
      for (const auto& m : *list) {
        EXPECT_TRUE(m.starts_with("https://")) << m;
        EXPECT_FALSE(m.ends_with("/")) << m;
        // The set lives outside the loop, so an address shared by two indexes is found as well as
        // one repeated within a list. Proxy addresses are left out of this check.
        if (list == &p.clearnet_mirrors) EXPECT_TRUE(hosts.insert(m).second) << "duplicate " << m;
      }
    }
  }
}

TEST(TorrentCatalog, OverridesReplaceOnlyTheListsGiven) {
  auto settings = Settings::from_value(
      R"({"torrent_indexes": {"yts": {"clearnet": ["http://127.0.0.1:1"]},
                              "1337x": {"proxy": [], "onion": ["http://abc.onion"]}}})");
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  const auto providers = bundled_providers(*settings);
  const auto builtin = bundled_providers(Settings{});
  // Positions follow the catalogue order tested above: 0 is 1337x, 1 is thepiratebay and 2 is yts.
  // The given list replaces the three built-in yts mirrors and is not added to them.
  EXPECT_EQ(providers[2].clearnet_mirrors, std::vector<std::string>{"http://127.0.0.1:1"});
  // An empty list is an override too and removes the three built-in proxies. The clearnet list of
  // the same index was not given and keeps its mirrors, as checked below.
  EXPECT_EQ(providers[0].proxy_mirrors, std::vector<std::string>{});
  EXPECT_EQ(providers[0].onion_mirrors, std::vector<std::string>{"http://abc.onion"});
  EXPECT_EQ(providers[0].clearnet_mirrors, builtin[0].clearnet_mirrors);
  EXPECT_EQ(providers[1].proxy_mirrors, builtin[1].proxy_mirrors);
}

TEST(TorrentCatalog, SearchUrls) {
  const auto providers = bundled_providers(Settings{});
  // Returns a reference into providers, which therefore has to outlive its use. An unknown id
  // throws, so a misspelt row fails the test with that id as the message.
  auto by_id = [&](const std::string& id) -> const TorrentProvider& {
    for (const auto& p : providers) {
      if (p.id == id) return p;
    }
    throw std::out_of_range(id);
  };
  struct Case {
    const char* id;
    const char* base;
    const char* expected;
  } cases[] = {
      {"thepiratebay", "https://m.example//", "https://m.example/search/a%20b/1/99/0"},
      {"1337x", "https://p.example/1337x/", "https://p.example/1337x/search/a%20b/1/"},
      {"torrentgalaxy", "https://m.example", "https://m.example/torrents.php?search=a%20b"},
      {"kickass", "https://m.example", "https://m.example/usearch/a%20b/"},
      {"limetorrents", "https://m.example", "https://m.example/search/all/a%20b/"},
      {"yts", "https://m.example", "https://m.example/api/v2/list_movies.json?query_term=a%20b"},
      {"eztv", "https://m.example", "https://m.example/search/a%20b"},
      {"solidtorrents", "https://m.example", "https://m.example/search?q=a%20b"},
      {"bt4g", "https://m.example", "https://m.example/search?q=a%20b"},
      {"torrentz2", "https://m.example", "https://m.example/search?f=a%20b"},
  };
  // The slashes at the end of a base are dropped, even two of them, so the joined address has one.
  // A path in the base is kept, as /1337x is, because a proxy may serve an index below its root.
  for (const auto& c : cases) EXPECT_EQ(build_search_url(c.base, by_id(c.id), "a b"), c.expected) << c.id;

  // Every "{query}" of a template is replaced.
  const TorrentProvider twice{{SearchStyleKind::Template, "/s/{query}/{query}"}, "x", "X", {}, {}, {}};
  // The slash of the query is encoded as %2F, so it cannot add a path segment.
  EXPECT_EQ(build_search_url("https://m.example", twice, "ü/"), "https://m.example/s/%C3%BC%2F/%C3%BC%2F");

  // The limit is held between 1 and 20: 0 becomes 1 here and 50 becomes 20 on the next line.
  EXPECT_EQ(yts_api_url("https://y.example/", "a b", 0), "https://y.example/api/v2/list_movies.json?query_term=a%20b&limit=1");
  EXPECT_EQ(yts_api_url("https://y.example", "a", 50), "https://y.example/api/v2/list_movies.json?query_term=a&limit=20");
}

// Every index's style has its own rules (no silent fall-back to another style's), and a
// style is read either through its page rows or through a JSON API.
TEST(TorrentCatalog, EveryStyleDeclaresHowItIsSearchedAndRead) {
  for (const auto& provider : bundled_providers(Settings{})) {
    const SearchStyleRules& rules = style_rules(provider.search.kind);
    EXPECT_EQ(rules.kind, provider.search.kind) << provider.id;
    // Holds when exactly one of the two ways is declared. A JSON style with a row selector and a
    // page style without one both make the sides equal and fail.
    EXPECT_NE(rules.json_api, !rules.row_selector.empty()) << provider.id;
    // A Template style carries its path in the provider itself, while the other styles take theirs
    // from the shared rules.
    const std::string_view path =
        provider.search.kind == SearchStyleKind::Template ? provider.search.path_template : rules.search_path;
    // Without the placeholder, each search would ask for the same address whatever the query was.
    EXPECT_NE(path.find("{query}"), std::string_view::npos) << provider.id;
  }
}

TEST(TorrentCatalog, YtsMovies) {
  const auto results = parse_yts_results(fixture("yts/list_movies.json"), "yts", "https://y.example",
                                         "https://y.example/api", "clearnet-doh", 10);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 4u);
  const auto& first = (*results)[0];
  EXPECT_EQ(first.title, "Night of the Living Dead (1968)");
  EXPECT_EQ(first.url, "https://yts.example/movies/night-of-the-living-dead-1968");
  EXPECT_EQ(first.content, "A public-domain classic.");
  // Only the first torrent counts.
  EXPECT_EQ(first.magnet_links, std::vector<std::string>{"magnet:?xt=urn:btih:ABCDEF0123456789ABCDEF0123456789ABCDEF01"});
  // An unset optional is unequal to any number, so this also shows that the value is present.
  EXPECT_EQ(first.seeds, 55u);
  EXPECT_EQ(first.size, "700.3 MB");
  EXPECT_FALSE(first.leeches.has_value());
  EXPECT_EQ(first.provider, "yts");
  EXPECT_EQ(first.via, "clearnet-doh");
  EXPECT_EQ(first.source_url, "https://y.example/api");

  // Members of the wrong type fall back.
  const auto& odd = (*results)[1];
  // Each text has its own fall-back: a fixed title and content, and the mirror's address as the
  // link. The entry is kept, and its optional numbers stay unset.
  EXPECT_EQ(odd.title, "YTS result");
  EXPECT_EQ(odd.url, "https://y.example");
  EXPECT_EQ(odd.content, "YTS API result");
  EXPECT_TRUE(odd.magnet_links.empty());
  EXPECT_FALSE(odd.seeds.has_value());  // negative
  EXPECT_FALSE(odd.size.has_value());
  EXPECT_FALSE((*results)[2].seeds.has_value());  // text
  // For example, 4294967297 is 2^32 + 1 and would be stored as 1.
  EXPECT_EQ((*results)[3].seeds, 1u);             // taken modulo 2^32

  // A url that is no address gives the mirror's, as a missing one does.
  for (const char* url : {"", "https://yts.exam\ufffdmovies/x", "/movies/x", "https://"}) {
    const std::string body = R"({"data":{"movies":[{"url":")" + std::string(url) + R"("}]}})";
    const auto garbled = parse_yts_results(body, "yts", "https://y.example", "u", "v", 5);
    // The size is read after has_value() in the same condition, so a failed parse is reported and
    // not dereferenced.
    ASSERT_TRUE(garbled.has_value() && garbled->size() == 1u) << url;
    EXPECT_EQ((*garbled)[0].url, "https://y.example") << url;
  }

  EXPECT_EQ(parse_yts_results(fixture("yts/list_movies.json"), "yts", "b", "u", "v", 2)->size(), 2u);
  // A cap of 0 gives an empty list here, while the archive parser returns an error for it.
  EXPECT_EQ(parse_yts_results(fixture("yts/list_movies.json"), "yts", "b", "u", "v", 0)->size(), 0u);
  EXPECT_EQ(parse_yts_results(fixture("yts/list_movies.json"), "yts", "b", "u", "v", 99)->size(), 4u);
  // Valid JSON without a usable list of movies is an empty success. An error is kept for bodies
  // that are not JSON, such as the blocked page below.
  for (const char* body : {R"({"status":"ok"})", R"({"data":{"movie_count":0}})", R"({"data":{"movies":{}}})", "[]"}) {
    auto empty = parse_yts_results(body, "yts", "b", "u", "v", 5);
    ASSERT_TRUE(empty.has_value()) << body;
    EXPECT_TRUE(empty->empty()) << body;
  }
  EXPECT_FALSE(parse_yts_results("<html>blocked</html>", "yts", "b", "u", "v", 5).has_value());
}

}  // namespace
}  // namespace discovery
