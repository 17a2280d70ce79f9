#pragma once
// Reading a page: which of its blocks is read, in which form (the plain text, or the
// readable content as Markdown, or a document of another kind as what it is), its title,
// and the piece of the result that one fetch returns. The plain-text rule itself
// (page_text) and the Markdown writer (page_markdown) take whatever block they are given.
// Pure, so fetched pages and fixtures go through exactly the same reading.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "fetch/document.hpp"
#include "fetch/page_metadata.hpp"
#include "html/html.hpp"

namespace discovery {

inline constexpr std::size_t kPageTextLimit = 15'000;  // bytes; keeps tool results small
inline constexpr std::size_t kMaxPieceLength = 100'000;  // the most one reading may ask for
inline constexpr std::string_view kTruncationMarker = "... [truncated]";
inline constexpr std::string_view kNoTextMarker = "(no readable text extracted)";
inline constexpr std::string_view kMissingTitle = "N/A";

enum class PageFormat { text, markdown };

// Which piece of the page text one fetch returns, and in which form. The defaults are
// the plain fetch: the text from its start, cut after 15,000 bytes.
struct PageReading {
  std::size_t start = 0;                    // byte offset into the page text
  std::size_t max_length = kPageTextLimit;  // bytes, 1 to kMaxPieceLength
  PageFormat format = PageFormat::text;
};

struct PageText {
  std::string title;  // trimmed text of the first title element, or "N/A"
  std::string text;   // main text, cut to 15,000 bytes, or the no-text marker
};

// The page's main block: the first content selector (article, main, .content, #content,
// .post, .article, body) that yields readable text, its match with the longest text (run
// together, without the spaces between blocks: the choice as it has always been made) in
// bytes (the earlier one on a tie). None when no selector yields text.
std::optional<html::Element> main_block(const html::Document& document);

// readable_text of the main block; empty when there is none. Not cut.
std::string main_readable_text(const html::Document& document);

// Trimmed text of the page's first title element, or "N/A" when it has none.
std::string page_title(const html::Document& document);

// Title and main text (plain or Markdown) of a page, not cut; the text is empty when the
// page has none. Links in Markdown are made absolute against `page_url` (or the page's own
// base element); without a usable address, relative links are written as text. Either form
// is written only as far as a piece ending at byte `needed` requires (see readable_text and
// page_markdown): page_piece gives the same piece of it as of the whole text.
struct PageContent {
  std::string title;
  std::string text;
  PageMetadata metadata;  // read in the Markdown form only (the plain text's cost stays as it was)
};
PageContent read_page(std::string_view html, PageFormat format, std::string_view page_url,
                      std::size_t needed = SIZE_MAX);

// Title and text of a document of any kind in the form asked for. In the text mode every
// text document is read as a page is (a plain-text body is wrapped in a body, its white
// space collapsed); the Markdown mode shows plain text, JSON and feeds as what they are.
// A document that is not text is an error.
struct DocumentContent {
  std::string title;
  std::string text;
  std::optional<std::size_t> pages;  // a PDF's page count
  PageMetadata metadata;             // an HTML page's, in the Markdown form
};
Result<DocumentContent> read_content(const Document& document, PageFormat format, std::string_view page_url,
                                     std::size_t needed = SIZE_MAX);

// The piece of a page text that one reading returns: the bytes between the character
// boundaries at or before `start` and at or before `start + max_length`, and whether text
// remains after it. A start at or past the end gives a note saying how long the text is
// (at the end of the text); an empty text read from its start gives the no-text marker.
struct PagePiece {
  std::string text;        // the piece, or the note
  std::size_t start = 0;   // byte offsets of the piece in the page text
  std::size_t end = 0;
  bool truncated = false;  // text remains after `end`
};
PagePiece cut_page_piece(std::string_view text, std::size_t start, std::size_t max_length);

// The piece as text: followed by the truncation marker when text remains after it.
std::string page_piece(std::string_view text, std::size_t start, std::size_t max_length);

// Title and page text of an HTML (or plain-text) page, as the plain page fetch returns them.
PageText extract_page_text(std::string_view html);

}  // namespace discovery
