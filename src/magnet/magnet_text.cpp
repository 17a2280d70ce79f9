/*
 * Finds magnet links in free text, cleans them and reads their info hashes. Each link found is cut
 * at its first delimiter and normalized before the repeat check, so copies differing only in
 * "&amp;" count as one. Hashes are extracted as written; info_hash_key then gives them a form that
 * can be compared.
 */
#include "magnet/magnet_text.hpp"

#include <cstdint>

#include "common/text.hpp"

namespace discovery {
namespace {

std::string_view strip_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

// The order matters: apostrophes inside double quotes are both removed, but double quotes inside
// apostrophes stay.
std::string normalize_magnet(std::string_view text) {
  std::string_view view = trim(text);
  view = strip_char(view, '"');
  view = strip_char(view, '\'');
  return replace_all(view, "&amp;", "&");
}

std::vector<std::string> extract_magnets_from_text(std::string_view text, std::size_t max_links) {
  static constexpr std::string_view kMarker = "magnet:?";
  const std::size_t limit = max_links == 0 ? 1 : max_links;
  std::vector<std::string> links;
  std::size_t from = 0;
  while (links.size() < limit) {
    const std::size_t start = text.find(kMarker, from);
    if (start == std::string_view::npos) break;
    std::size_t end = start;
    while (end < text.size()) {
      const char c = text[end];
      if (c == '"' || c == '\'' || c == '<' || c == '>') break;
      const auto [code, length] = decode_utf8_at(text, end);
      if (is_unicode_whitespace(code)) break;
      end += length;
    }
    std::string link = normalize_magnet(text.substr(start, end - start));
    // Moves past this candidate even when it is then dropped as a repeat, so the loop always
    // advances.
    from = end;
    if (!is_magnet_link(link)) continue;
    bool seen = false;
    for (const auto& kept : links) seen = seen || kept == link;
    if (!seen) links.push_back(std::move(link));
  }
  return links;
}

std::optional<std::string> extract_info_hash(std::string_view magnet) {
  static constexpr std::string_view kMarker = "xt=urn:btih:";
  // Lower-casing ASCII keeps every offset, so a position found here also fits the original, whose
  // letter case the result keeps.
  const std::string lower = to_lower_ascii(magnet);
  const std::size_t at = lower.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = magnet.substr(at + kMarker.size());
  rest = trim(rest.substr(0, rest.find('&')));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::string info_hash_key(std::string_view hash) {
  constexpr std::size_t kBase32Length = 32;  // 160 bits, five to a character
  if (hash.size() != kBase32Length) return to_lower_ascii(hash);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(40);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : hash) {
    std::uint32_t value = 0;
    if (c >= 'A' && c <= 'Z') value = static_cast<std::uint32_t>(c - 'A');
    else if (c >= 'a' && c <= 'z') value = static_cast<std::uint32_t>(c - 'a');
    else if (c >= '2' && c <= '7') value = static_cast<std::uint32_t>(c - '2' + 26);
    else return to_lower_ascii(hash);
    // Old bits may fall off the top, since at most three are still pending. "B2" is 00001 11010:
    // 'B' emits 0 and leaves 1, then '2' makes 111010, emits e and leaves 10. All 32 characters
    // give exactly 40 digits.
    bits = (bits << 5) | value;
    count += 5;
    while (count >= 4) {
      count -= 4;
      hex.push_back(kHex[(bits >> count) & 0xF]);
    }
  }
  return hex;
}

// Links without a usable hash are passed over, and the hash keeps its original spelling.
std::optional<std::string> first_info_hash(const std::vector<std::string>& magnets) {
  for (const auto& link : magnets) {
    if (auto hash = extract_info_hash(link)) return hash;
  }
  return std::nullopt;
}

}  // namespace discovery
