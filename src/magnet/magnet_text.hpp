#pragma once
// Magnet links in free text: how one is recognised, cleaned and found, and its info hash.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {

// Trim, strip surrounding double quotes then apostrophes, "&amp;" -> "&".
std::string normalize_magnet(std::string_view text);
inline bool is_magnet_link(std::string_view text) { return text.starts_with("magnet:?"); }
// Links from "magnet:?" to the first white space, quote, "<" or ">", normalized, without
// repeats, at most max_links (0 counts as 1), in order of appearance.
std::vector<std::string> extract_magnets_from_text(std::string_view text, std::size_t max_links);
// What follows "xt=urn:btih:" (any letter case) up to "&", trimmed; absent when empty.
std::optional<std::string> extract_info_hash(std::string_view magnet);
// An info hash as two sources of one torrent would both write it: in lower-case hex. A
// hash of 32 base32 characters (20 bytes, as some magnet links carry it) is decoded;
// anything else is only lower-cased.
std::string info_hash_key(std::string_view hash);
// The info hash of the first of the links that has one.
std::optional<std::string> first_info_hash(const std::vector<std::string>& magnets);

}  // namespace discovery
