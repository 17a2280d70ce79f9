#pragma once
// The two result records every search produces.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace discovery {

// One web search hit. `score` is set only by ranking.
struct SearchResult {
  std::optional<double> score;
  std::string title;
  std::string url;
  std::string content;
  std::string engine;         // what produced the hit inside the provider
  std::string provider;       // label the ranking weights read ("duckduckgo", "searx:<host>", ...)
  std::string source_domain;  // host of url
  std::string via;            // "clearnet", "tor" or "searx"
  std::optional<std::string> endpoint;
};

// One torrent hit, the output record of the torrent search.
struct TorrentSearchResult {
  std::string title;
  std::string url;
  std::string content;
  std::string engine;
  std::vector<std::string> magnet_links;
  std::string provider;
  std::string via;
  std::string source_url;
  std::optional<std::string> info_hash;
  std::optional<std::string> size;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint32_t> seeds;
  std::optional<std::uint32_t> leeches;
  std::optional<std::string> uploader;
  std::optional<std::string> category;
};

}  // namespace discovery
