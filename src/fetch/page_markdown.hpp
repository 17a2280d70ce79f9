#pragma once
// Any block of a page as Markdown (which block is the reading's choice): headings,
// paragraphs, lists, links, images with alt text, code, quotes, tables and emphasis, so that
// a reader keeps the structure and can follow the links. Pure; one walk over the block,
// linear in its size. Its parts: escaping (markdown_escape), what each element is to it
// (markdown_tags), its lines and breaks (markdown_lines).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html/html.hpp"

namespace discovery {

// `block` as Markdown. Links and images are made absolute against the document's base
// element, itself resolved against `page_url` (the address the page was fetched from);
// a link that cannot be resolved, an empty one and a javascript: one are written as their
// text. Text of script, style, noscript, template and iframe elements is left out, as are
// form field values. White space in text is collapsed as in the plain text, except in
// code, which keeps it. Markdown characters in text are escaped where they would
// otherwise be read as markup.
//
// Only what a reader asked for is written: once the Markdown holds text past byte
// `needed`, the walk writes nothing more. Its first `needed` bytes are then those of the
// whole Markdown, and it is longer than `needed`, so a piece that ends there is cut the
// same way and still marked as cut.
std::string page_markdown(const html::Document& document, const html::Element& block, std::string_view page_url,
                          std::size_t needed = SIZE_MAX);

// Several blocks of one document as one Markdown text, in the order given, leaving out
// every element whose position is marked in `skipped` (with its subtree; null marks none).
// A non-empty `opening` is written first as one emphasised paragraph.
std::string page_markdown(const html::Document& document, std::span<const html::Element> blocks,
                          const std::vector<bool>* skipped, std::string_view page_url, std::size_t needed,
                          std::string_view opening = {});

// Plain text (a page's own copy of its article, not HTML) as Markdown: each line a
// paragraph, Markdown characters escaped, `opening` as above.
std::string text_markdown(std::string_view text, std::size_t needed, std::string_view opening = {});

}  // namespace discovery
