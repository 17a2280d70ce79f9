#pragma once
// Small pure functions that pull titles, sizes and counts out of loosely structured
// torrent pages (magnet links: magnet/magnet_text.hpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {


std::string compact_text(std::string_view text);
std::string extract_host(std::string_view url);
// The first size of the text: a number token followed by a unit token ("9.6 GB",
// "456.3 MiB," gives "456.3 MiB"), or else a token ending in gb, mb, kb or tb
// (",1.4GB" gives "1.4GB"; "1.4GB," does not qualify).
std::optional<std::string> extract_size(std::string_view text);
// The text when the whole of it is one size, white space collapsed: "9.6 GB", "5.7GB",
// "700 MiB". What a size column holds, unlike a title that merely contains a size.
std::optional<std::string> whole_size(std::string_view text);
// The count a cell shows: digits, with thousands separated by commas ("5,938" is 5938),
// white space around allowed; absent for anything else or beyond 32 bits.
std::optional<std::uint32_t> parse_count(std::string_view text);
std::string resolve_href(std::string_view base, std::string_view href);
std::optional<std::uint32_t> extract_number(std::string_view text);
std::optional<std::uint32_t> extract_second_number(std::string_view text, std::optional<std::uint32_t> first);
// The words of a query that rows are matched by: runs of ASCII letters and digits of
// at least 3 bytes, lower-cased.
std::vector<std::string> torrent_query_words(std::string_view query);
// Whether a query word occurs in the title or the row text (ASCII case ignored); true
// when the query has no such word.
bool torrent_row_matches_query(std::string_view title, std::string_view row_text, std::string_view query);
std::optional<std::uint64_t> parse_size_bytes(std::string_view text);

}  // namespace discovery
