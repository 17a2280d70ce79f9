#pragma once
// What each command writes: numbered plain text, or pretty JSON (two-space indentation).
// The JSON texts have no trailing line feed; the command line adds one, the tool server
// uses them as they are.
//
// Pages and services write what they like into titles, snippets and page text, and people
// read our output in terminals, where control characters move the cursor, set the
// window's title or hide links. So the texts written for people keep only text: C0
// controls but tab and line feed, DEL and the C1 controls are removed, and in a one-line
// field a line feed or tab becomes a space, so that no page can forge a line of ours. (The
// JSON texts escape DEL and C1 as well, common/json.hpp.)
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/search_result.hpp"
#include "fetch/page_fetch.hpp"
#include "status/status.hpp"

namespace discovery {

// The text without terminal controls; `one_line` also turns line feeds and tabs into spaces.
std::string text_for_people(std::string_view text, bool one_line = false);

// The page as it is shown to people, by the command line and in the tool server's text:
// its title and address one line each, its text without controls.
FetchedPage page_for_people(FetchedPage page);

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
