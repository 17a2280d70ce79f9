#pragma once
// What each command writes: numbered plain text, or pretty JSON (two-space indentation).
// The JSON texts have no trailing line feed; the command line adds one, the tool server
// uses them as they are.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/search_result.hpp"
#include "status/status.hpp"

namespace discovery {

std::string render_web_results_text(const std::vector<SearchResult>& results);
std::string render_tor_results_text(const std::vector<SearchResult>& results);
std::string render_torrent_results_text(const std::vector<TorrentSearchResult>& results);
std::string render_magnet_links_text(const std::vector<std::string>& links);
std::string render_status_text(const SearchStatusSnapshot& snapshot);

// The JSON values behind the JSON texts, members in the order the texts show them.
nlohmann::ordered_json search_results_value(const std::vector<SearchResult>& results);
nlohmann::ordered_json torrent_results_value(const std::vector<TorrentSearchResult>& results);
nlohmann::ordered_json status_value(const SearchStatusSnapshot& snapshot);

std::string render_search_results_json(const std::vector<SearchResult>& results);
std::string render_torrent_results_json(const std::vector<TorrentSearchResult>& results);
std::string render_magnet_links_json(const std::vector<std::string>& links);
std::string render_status_json(const SearchStatusSnapshot& snapshot);

}  // namespace discovery
