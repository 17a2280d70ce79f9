/*
 * Holds two tables, the built-in indexes and the rules for each search style, and turns them into
 * mirror lists and search URLs. An index names its style, and the style supplies the search path
 * unless it is Template, where the entry carries its own. A new index of a known style needs only
 * a catalogue row; a new style also needs an enum value and a rules row.
 */
#include "torrent/catalog.hpp"

#include "common/text.hpp"

namespace discovery {
namespace {

// The final empty list is the onion mirrors: no built-in entry has one, so they come only from the
// settings.
TorrentProvider entry(SearchStyle style, std::string id, std::string name, std::vector<std::string> clearnet,
                      std::vector<std::string> proxy = {}) {
  return TorrentProvider{std::move(style), std::move(id), std::move(name), std::move(clearnet), std::move(proxy),
                         {}};
}

// The path stays empty because build_search_url takes it from the rules table for every kind but
// Template.
SearchStyle style(SearchStyleKind kind) { return SearchStyle{kind, {}}; }
SearchStyle templated(std::string path) { return SearchStyle{SearchStyleKind::Template, std::move(path)}; }

// The order is the search order: without a filter only the first four are ever searched.
// Proxy mirrors are general unblocking proxies that relay an index under a path prefix.
std::vector<TorrentProvider> builtin_catalog() {
  return {
      entry(templated("/search/{query}/1/"), "1337x", "1337x",
            {"https://1337x.to", "https://1337x.st", "https://x1337x.ws", "https://x1337x.eu"},
            {"https://unblockninja.com/1337x", "https://unblocked.club/1337x", "https://proxyninja.org/1337x"}),
      entry(style(SearchStyleKind::ThePirateBay), "thepiratebay", "ThePirateBay",
            {"https://thepiratebay10.org", "https://tpb.party", "https://thepiratebay0.org"},
            {"https://unblockninja.com/tpb", "https://unblocked.club/tpb"}),
      entry(style(SearchStyleKind::Yts), "yts", "YTS", {"https://yts.mx", "https://yts.lt", "https://yts.am"}),
      entry(templated("/torrents.php?search={query}"), "torrentgalaxy", "TorrentGalaxy",
            {"https://torrentgalaxy.to", "https://torrentgalaxy.mx"}),
      entry(style(SearchStyleKind::Eztv), "eztv", "EZTV",
            {"https://eztvx.to", "https://eztv.re", "https://eztv.wf"}),
      entry(templated("/usearch/{query}/"), "kickass", "Kickass",
            {"https://kickasstorrents.to", "https://katcr.to", "https://kickass.sx"}),
      entry(templated("/search/all/{query}/"), "limetorrents", "LimeTorrents",
            {"https://www.limetorrents.lol", "https://www.limetorrents.info"}),
      entry(style(SearchStyleKind::SolidTorrents), "solidtorrents", "SolidTorrents", {"https://solidtorrents.to"}),
      entry(style(SearchStyleKind::Bt4g), "bt4g", "BT4G", {"https://bt4gprx.com", "https://bt4g.org"}),
      entry(style(SearchStyleKind::Torrentz2), "torrentz2", "Torrentz2", {"https://torrentz2.nz"}),
  };
}

// One row per style, in the order of the enum.
constexpr SearchStyleRules kStyleRules[] = {
    // TorrentGalaxy lays its results out as div.tgxtablerow rows, which no other selector matches.
    {SearchStyleKind::Template, "", "table tbody tr, tr.odd, tr.even, div.result, article, li, div.tgxtablerow",
     false},
    {SearchStyleKind::ThePirateBay, "/search/{query}/1/99/0", "table#searchResult tr", false},
    // YTS: "&limit=" is added where the API is asked.
    {SearchStyleKind::Yts, "/api/v2/list_movies.json?query_term={query}", "", true},
    {SearchStyleKind::Eztv, "/search/{query}",
     "table.forum_header_border tr.forum_header_border, tr.forum_header_border", false},
    {SearchStyleKind::SolidTorrents, "/search?q={query}", "div.card.search-result, div.search-result", false},
    {SearchStyleKind::Bt4g, "/search?q={query}", "div.result-item, div.one_result, li", false},
    {SearchStyleKind::Torrentz2, "/search?f={query}", "dl, div.results dl", false},
};

}  // namespace

// Looks the row up by its kind, not by its position. The reference points into a table with static
// lifetime, so callers may keep it.
const SearchStyleRules& style_rules(SearchStyleKind kind) {
  for (const auto& rules : kStyleRules) {
    if (rules.kind == kind) return rules;
  }
  // A kind without a row gets the Template rules, which have selectors for common result layouts
  // but an empty search path.
  return kStyleRules[0];
}

std::vector<TorrentProvider> bundled_providers(const Settings& settings) {
  // Each call builds a fresh catalogue, so the overrides below change only the copy that is
  // returned.
  auto providers = builtin_catalog();
  for (auto& provider : providers) {
    // The key must equal the catalogue id exactly; settings for an unknown id have no effect and
    // add no index.
    const auto found = settings.torrent_indexes.find(provider.id);
    if (found == settings.torrent_indexes.end()) continue;
    const TorrentIndexOverride& lists = found->second;
    // A given list replaces the built-in one whole and is not merged with it, so an empty list
    // removes those mirrors. A list that is not given leaves its own kind untouched.
    if (lists.clearnet) provider.clearnet_mirrors = *lists.clearnet;
    if (lists.proxy) provider.proxy_mirrors = *lists.proxy;
    if (lists.onion) provider.onion_mirrors = *lists.onion;
  }
  return providers;
}

// For a Template path "/search/{query}/1/" and the query "ubuntu", the result is the base followed
// by "/search/ubuntu/1/". A path prefix in the base, as proxy mirrors have, is kept. Without
// dropping its trailing slashes, the join would hold a double slash.
std::string build_search_url(std::string_view base, const TorrentProvider& provider, std::string_view query) {
  while (base.ends_with('/')) base.remove_suffix(1);
  // The view refers either to the provider's own string or to the static table, and both outlive
  // this call.
  const std::string_view path = provider.search.kind == SearchStyleKind::Template
                                    ? std::string_view(provider.search.path_template)
                                    : style_rules(provider.search.kind).search_path;
  // The query is encoded before it is inserted, so a "/" or "&" typed by the user cannot change
  // the structure of the URL.
  return std::string(base) + replace_all(path, "{query}", url_encode(query));
}

// Duplicates are kept if a mirror stands in more than one list.
std::vector<std::string> all_mirrors(const TorrentProvider& provider) {
  std::vector<std::string> mirrors;
  for (const auto* list : {&provider.clearnet_mirrors, &provider.proxy_mirrors, &provider.onion_mirrors}) {
    mirrors.insert(mirrors.end(), list->begin(), list->end());
  }
  return mirrors;
}

}  // namespace discovery
