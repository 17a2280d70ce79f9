#pragma once
// Text helpers shared by every module. All texts are UTF-8. "White space" means
// Unicode White_Space unless a name says ASCII.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace discovery {

// Percent-encodes every byte except ASCII letters, digits and "-._~"; space is "%20".
std::string url_encode(std::string_view text);

// More than max_chars scalar values: the first max_chars followed by "...".
std::string truncate_text(std::string_view text, std::size_t max_chars);

// Host of an absolute URL as the WHATWG parser serialises it, else "unknown"
// (also for an empty host, as in file:///path).
std::string source_domain(std::string_view url);
inline std::string endpoint_host(std::string_view url) { return source_domain(url); }

bool is_unicode_whitespace(char32_t c);
// One UTF-8 sequence at `pos`: its code point and length. Invalid bytes decode as
// themselves with length 1, which is never white space, so scanning stays byte-safe.
std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view text, std::size_t pos);
bool is_unicode_alphanumeric(char32_t c);  // Unicode Alphabetic or Numeric

std::string_view trim(std::string_view text);        // Unicode white space at both ends
std::string_view trim_ascii(std::string_view text);  // ASCII white space at both ends

// Pieces between runs of Unicode white space; never holds empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);
// Pieces joined with one space: "  a \n b " -> "a b".
std::string collapse_whitespace(std::string_view text);

// Removes, at both ends, every character that is not alphanumeric, "_" or "-".
std::string_view trim_non_word(std::string_view text);

std::string to_lower_ascii(std::string_view text);
std::string to_lower_unicode(std::string_view text);  // full Unicode lower-casing
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

// Bytes to valid UTF-8: one U+FFFD for each maximal ill-formed subsequence, as the
// WHATWG decoder does.
std::string utf8_lossy(std::string_view bytes);
// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Largest cut <= max_bytes that falls on a character boundary.
std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes);
// The length of the bytes without a UTF-8 sequence that their end breaks off (the bytes
// themselves when they end on a whole character, or on bytes that start none).
std::size_t utf8_complete_prefix(std::string_view bytes);
// Number of Unicode scalar values.
std::size_t utf8_length(std::string_view text);

// Replaces every occurrence of `from` by `to`; an empty `from` leaves the text as it is.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace discovery
