#pragma once
// The Internet Archive's advanced search, which answers in JSON; every item points at
// its details page, where the Archive offers its own torrent files.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "net/cancel.hpp"
#include "net/http.hpp"

namespace discovery {

inline constexpr std::size_t kArchiveMaxRows = 40;

// Base URL + "/advancedsearch.php?q=" ... "&rows=" clamp(max, 1, 40) "&page=1&output=json".
std::string archive_search_url(std::string_view base_url, std::string_view query, std::size_t max_results);

// The advanced-search request, with the module's own agent.
net::PreparedRequest archive_request(std::string_view base_url, std::string_view query, std::size_t max_results);

// A string as is, an array's strings joined with one space, anything else empty.
std::string archive_description_to_string(const nlohmann::json* description);

// Items in service order, at most min(max_results, 40) looked at. Pure; fails on a body
// that is not the expected JSON, and with "Archive provider returned no results".
Result<std::vector<TorrentSearchResult>> parse_archive_results(std::string_view body, std::string_view base_url,
                                                               std::string_view search_url, std::size_t max_results);

// One GET with a client of its own; the body is read through the bounded reader.
Result<std::vector<TorrentSearchResult>> archive_torrent_search(std::string_view base_url, std::string_view query,
                                                                std::size_t max_results,
                                                                const net::CancelToken& cancel = {});

}  // namespace discovery
