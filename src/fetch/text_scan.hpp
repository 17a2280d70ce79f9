#pragma once
// Character scanning shared by the page's plain text and its Markdown, so both split
// words at exactly the same white space.
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "common/text.hpp"

namespace discovery {

// Calls visit(offset, length, is_space) for each character of a piece. Bytes are taken
// as UTF-8 by their lead byte; only characters of two bytes or more can be Unicode white
// space beyond ASCII's. A `visit` that returns bool ends the scan by returning false.
template <class Visit>
void scan_characters(std::string_view piece, Visit&& visit) {
  const std::size_t size = piece.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(piece[i]);
    std::size_t len = 1;
    bool space = false;
    if (lead < 0x80) {
      space = lead == ' ' || (lead >= '\t' && lead <= '\r');
    } else {
      len = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
      if (i + len > size) len = size - i;
      char32_t cp = lead & (0x7f >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (piece[i + k] & 0x3f);
      space = len > 1 && is_unicode_whitespace(cp);
    }
    if constexpr (std::is_same_v<decltype(visit(i, len, space)), bool>) {
      if (!visit(i, len, space)) return;
    } else {
      visit(i, len, space);
    }
    i += len;
  }
}

}  // namespace discovery
