#pragma once
// Nyaa: its ordinary HTML search page, one GET; the result table's rows become results.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "net/cancel.hpp"
#include "net/http.hpp"

namespace discovery {

// Nyaa answers scripted clients poorly; a browser-like agent gets the plain page.
inline constexpr std::string_view kNyaaUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36";
inline constexpr std::size_t kNyaaMaxRows = 40;

// Base URL + "/?f=0&c=0_0&q=" + the encoded query.
std::string nyaa_search_url(std::string_view base_url, std::string_view query);

// The search page request, with the browser-like agent.
net::PreparedRequest nyaa_request(std::string_view base_url, std::string_view query);

// Rows of the result table, at most min(max_results, 40), each with the size, seeders
// and leechers its own cells show (by the header's columns) and its magnet link's info
// hash. Pure; fails with "Nyaa provider returned no results" when no row has a title link.
Result<std::vector<TorrentSearchResult>> parse_nyaa_results(std::string_view html, std::string_view base_url,
                                                            std::string_view search_url, std::size_t max_results);

// The search page fetched directly with a client of its own.
Result<std::vector<TorrentSearchResult>> nyaa_torrent_search(std::string_view base_url, std::string_view query,
                                                             std::size_t max_results,
                                                             const net::CancelToken& cancel = {});

}  // namespace discovery
