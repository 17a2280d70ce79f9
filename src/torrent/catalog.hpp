#pragma once
// The built-in catalogue of ten public torrent indexes, each reached through mirrors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.hpp"

namespace discovery {

enum class SearchStyleKind { Template, ThePirateBay, Yts, Eztv, SolidTorrents, Bt4g, Torrentz2 };

struct SearchStyle {
  SearchStyleKind kind = SearchStyleKind::Template;
  std::string path_template;  // for Template: contains "{query}"
};

// How every index of one style is searched and read, declared in one table beside the
// catalogue: the search path ("{query}" stands for the percent-encoded query; Template
// entries bring their own path), the rows of its result page, and whether it answers
// through a JSON API instead of a page (then it has no row selector).
struct SearchStyleRules {
  SearchStyleKind kind;
  std::string_view search_path;
  std::string_view row_selector;
  bool json_api;
};
const SearchStyleRules& style_rules(SearchStyleKind kind);

struct TorrentProvider {
  SearchStyle search;
  std::string id;
  std::string name;
  std::vector<std::string> clearnet_mirrors;
  std::vector<std::string> proxy_mirrors;
  std::vector<std::string> onion_mirrors;
};

// The catalogue in search order, with the mirror lists of `settings.torrent_indexes`
// replacing the built-in ones where given.
std::vector<TorrentProvider> bundled_providers(const Settings& settings);

// Every mirror base of the index: direct, proxy and onion ones, in that order.
std::vector<std::string> all_mirrors(const TorrentProvider& provider);

// Mirror base (trailing slashes dropped) + the style's search path for the
// percent-encoded query.
std::string build_search_url(std::string_view base, const TorrentProvider& provider, std::string_view query);

// One way to reach an index, built per search.
struct ProviderRoute {
  std::string base_url;
  std::string route;  // "onion", "proxy", "clearnet-doh" or "clearnet"
  bool tor = false;   // send through the Tor client
};

// One result row of one index.
struct MirrorTorrentResult {
  std::string title;
  std::string url;
  std::string content;
  std::string provider;    // catalogue id
  std::string via;         // "tor", "proxy", "clearnet-doh" or "clearnet"
  std::string source_url;  // the search or API URL that was fetched
  std::vector<std::string> magnet_links;
  std::optional<std::string> size;
  std::optional<std::string> uploader;
  std::optional<std::string> category;
  std::optional<std::uint32_t> seeds;
  std::optional<std::uint32_t> leeches;
};

}  // namespace discovery
