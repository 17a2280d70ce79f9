#pragma once
// The plain-text rule: what a reader sees of a block of a page, as one line of text.
// Which block is read, and the piece one fetch returns, are the reading's (page_reading).
#include <cstddef>
#include <cstdint>
#include <string>

#include "html/html.hpp"

namespace discovery {

// What a reader sees of an element: its text outside script, style and template
// elements, neighbouring block elements (the HTML standard's block and table elements, and
// br) separated by a space, white space runs collapsed to one space. With `needed`, written only until it
// is longer than `needed` bytes (whole characters): its first `needed` bytes and the
// character after them are then those of the whole text, so page_piece cuts a piece that
// ends at `needed` from it exactly as from the whole text.
std::string readable_text(const html::Element& element, std::size_t needed = SIZE_MAX);

}  // namespace discovery
