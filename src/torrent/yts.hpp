#pragma once
// YTS answers through its JSON list API instead of an HTML page.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "torrent/catalog.hpp"

namespace discovery {

inline constexpr std::size_t kYtsMaxMovies = 20;

// Mirror base (trailing slashes dropped) + list_movies with the query and
// "&limit=" clamp(max_results, 1, 20).
std::string yts_api_url(std::string_view base, std::string_view query, std::size_t max_results);

// Movies at data.movies (anything else is no movies), at most min(max_results, 20);
// fails only when the body is not JSON.
Result<std::vector<MirrorTorrentResult>> parse_yts_results(std::string_view body, std::string_view provider_id,
                                                           std::string_view mirror_base, std::string_view api_url,
                                                           std::string_view via, std::size_t max_results);

}  // namespace discovery
