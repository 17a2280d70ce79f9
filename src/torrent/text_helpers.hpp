#pragma once
// Small pure functions that pull titles, sizes, counts and magnet links out of loosely
// structured torrent pages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {

// Trim, strip surrounding double quotes then apostrophes, "&amp;" -> "&".
std::string normalize_magnet(std::string_view text);
inline bool is_magnet_link(std::string_view text) { return text.starts_with("magnet:?"); }

std::string compact_text(std::string_view text);
std::string extract_host(std::string_view url);
std::optional<std::string> extract_size(std::string_view text);
std::string resolve_href(std::string_view base, std::string_view href);
std::optional<std::uint32_t> extract_number(std::string_view text);
std::optional<std::uint32_t> extract_second_number(std::string_view text, std::optional<std::uint32_t> first);
std::vector<std::string> extract_magnets_from_text(std::string_view text, std::size_t max_links);
bool torrent_row_matches_query(std::string_view title, std::string_view row_text, std::string_view query);
std::optional<std::uint64_t> parse_size_bytes(std::string_view text);
std::optional<std::string> extract_info_hash(std::string_view magnet);

}  // namespace discovery
