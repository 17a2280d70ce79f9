#pragma once
// Page-to-text: the main readable block of an HTML page as one line of plain text. Pure,
// so fetched pages and fixtures go through exactly the same rule.
#include <cstddef>
#include <string>
#include <string_view>

#include "html/html.hpp"

namespace discovery {

inline constexpr std::size_t kPageTextLimit = 15'000;  // bytes; keeps tool results small
inline constexpr std::string_view kTruncationMarker = "... [truncated]";
inline constexpr std::string_view kNoTextMarker = "(no readable text extracted)";
inline constexpr std::string_view kMissingTitle = "N/A";

struct PageText {
  std::string title;  // trimmed text of the first title element, or "N/A"
  std::string text;   // main text, cut to 15,000 bytes, or the no-text marker
};

// What a reader sees of an element: its text outside script, style and template
// elements, white space runs collapsed to one space.
std::string readable_text(const html::Element& element);

// The main readable text of a page: the first content selector (article, main, .content,
// #content, .post, .article, body) that yields text, its longest match in bytes (the
// earlier one on a tie). Empty when none yields text. Not cut.
std::string main_readable_text(const html::Document& document);

// Title and page text of an HTML (or plain-text) page, as the page fetch returns them.
PageText extract_page_text(std::string_view html);

}  // namespace discovery
