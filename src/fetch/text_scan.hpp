#pragma once
// Character scanning shared by the page's plain text and its Markdown, so both split
// words at exactly the same white space.
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "common/text.hpp"

namespace discovery {

// The character that starts at byte `i` of a piece (i below its size): its length in bytes
// and whether it is white space. Bytes are taken as UTF-8 by their lead byte. Beyond ASCII,
// white space is U+0085, U+00A0, U+1680, U+180E, U+2000 to U+205F and U+3000, whose UTF-8
// leads are C2, E1, E2 and E3: a piece of a document is valid UTF-8 (the parser sees to
// it), so no other character is decoded.
struct ScannedCharacter {
  std::size_t length = 1;
  bool space = false;
};
inline ScannedCharacter character_at(std::string_view piece, std::size_t i) {
  const auto lead = static_cast<unsigned char>(piece[i]);
  if (lead < 0x80) return {1, lead == ' ' || (lead >= '\t' && lead <= '\r')};
  std::size_t len = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  if (i + len > piece.size()) len = piece.size() - i;
  if (len < 2 || (lead != 0xc2 && lead != 0xe1 && lead != 0xe2 && lead != 0xe3)) return {len, false};
  char32_t cp = lead & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (piece[i + k] & 0x3f);
  return {len, is_unicode_whitespace(cp)};
}

// Calls visit(offset, length, is_space) for each character of a piece (character_at).
// A `visit` that returns bool ends the scan by returning false.
template <class Visit>
void scan_characters(std::string_view piece, Visit&& visit) {
  const std::size_t size = piece.size();
  std::size_t i = 0;
  while (i < size) {
    const auto [len, space] = character_at(piece, i);
    if constexpr (std::is_same_v<decltype(visit(i, len, space)), bool>) {
      if (!visit(i, len, space)) return;
    } else {
      visit(i, len, space);
    }
    i += len;
  }
}

}  // namespace discovery
