#include "fetch/page_reading.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "fetch/page_markdown.hpp"
#include "fetch/page_text.hpp"
#include "fetch/pdf.hpp"
#include "fetch/readable.hpp"
#include "fetch/text_scan.hpp"

namespace discovery {
namespace {

// Where pages usually keep their main content, most specific first; "body" catches all.
// What each needs on the page to match anything: a tag (by its place in kContentTags) or a
// word of a class or id (in kContentWords), -1 for none.
constexpr std::array<std::string_view, 2> kContentTags = {"article", "main"};
constexpr std::array<std::string_view, 3> kContentWords = {"content", "post", "article"};
struct ContentSelector {
  std::string_view selector;
  int tag = -1;
  int word = -1;
};
constexpr std::array<ContentSelector, 7> kContentSelectors = {{
    {"article", 0, -1},
    {"main", 1, -1},
    {".content", -1, 0},
    {"#content", -1, 0},
    {".post", -1, 1},
    {".article", -1, 2},
    {"body", -1, -1},
}};

// What the collapsed text of a stretch of text looks like, without the text itself:
// enough to know the collapsed length of any concatenation of stretches.
struct TextShape {
  std::size_t word_bytes = 0;  // bytes outside white space
  std::size_t gaps = 0;        // white space runs between two words
  bool words = false;          // holds anything but white space
  bool leading_space = false;
  bool trailing_space = false;

  [[nodiscard]] std::size_t collapsed_length() const { return word_bytes + gaps; }

  static TextShape of(std::string_view piece) {
    TextShape shape;
    bool in_space = false;
    scan_characters(piece, [&](std::size_t, std::size_t len, bool space) {
      if (space) {
        if (!shape.words) shape.leading_space = true;
        in_space = true;
        return;
      }
      if (shape.words && in_space) ++shape.gaps;
      shape.words = true;
      shape.word_bytes += len;
      in_space = false;
    });
    shape.trailing_space = in_space;
    return shape;
  }

  // This stretch followed directly by `next`.
  void append(const TextShape& next) {
    if (!next.words) {
      if (words) {
        trailing_space = trailing_space || next.leading_space;
      } else {
        leading_space = leading_space || next.leading_space;
        trailing_space = leading_space;
      }
      return;
    }
    if (!words) {
      const bool lead = leading_space || next.leading_space;
      *this = next;
      leading_space = lead;
      return;
    }
    word_bytes += next.word_bytes;
    gaps += next.gaps + ((trailing_space || next.leading_space) ? 1 : 0);
    trailing_space = next.trailing_space;
  }
};

// Collapsed lengths of readable_text() for several elements in one walk over their
// subtrees, each text node looked at once: the shape of an element is built from the
// shapes of its children as the walk leaves it. Nested matches (a page of a thousand
// nested ".content" blocks) so cost what the page costs, not matches times page.
class ReadableLengths final : public html::NodeVisitor {
 public:
  // `elements` in document order.
  explicit ReadableLengths(const std::vector<html::Element>& elements) : lengths_(elements.size(), 0) {
    positions_.reserve(elements.size());
    for (const auto& element : elements) positions_.push_back(element.position());
    std::size_t i = 0;
    while (i < elements.size()) {
      // Elements inside an earlier one are measured on its walk.
      elements[i].visit(*this);
      const std::uint32_t end = elements[i].subtree_end();
      while (i < elements.size() && positions_[i] < end) ++i;
    }
  }

  [[nodiscard]] const std::vector<std::size_t>& lengths() const { return lengths_; }

  bool enter(const html::Element&) override {
    open_.emplace_back();
    return true;
  }

  void leave(const html::Element& element) override {
    const TextShape shape = open_.back();
    open_.pop_back();
    const bool hidden = element.hides_text();
    const auto found = std::lower_bound(positions_.begin(), positions_.end(), element.position());
    if (found != positions_.end() && *found == element.position()) {
      lengths_[static_cast<std::size_t>(found - positions_.begin())] = hidden ? 0 : shape.collapsed_length();
    }
    if (!hidden && !open_.empty()) open_.back().append(shape);
  }

  void text(std::string_view text, std::uint32_t) override {
    if (!open_.empty()) open_.back().append(TextShape::of(text));
  }

 private:
  std::vector<std::uint32_t> positions_;
  std::vector<std::size_t> lengths_;
  std::vector<TextShape> open_;  // shapes of the elements entered and not yet left
};

}  // namespace

std::optional<html::Element> main_block(const html::Document& document) {
  // Each selector is one tag name or one class or id word: one pass finds which of them
  // occur, and a selector whose name or word is nowhere on the page is not run (a page
  // of 200,000 elements without an article paid six whole-tree queries to learn that).
  const auto present = document.occurrences(kContentTags, kContentWords);
  for (const auto& [selector, tag, word] : kContentSelectors) {
    if (tag >= 0 && !present.tags[static_cast<std::size_t>(tag)]) continue;
    if (word >= 0 && !present.words[static_cast<std::size_t>(word)]) continue;
    auto elements = document.select(selector);
    if (elements.empty()) continue;
    // A lone match needs no measuring, only a first word (as most pages have one article).
    if (elements.size() == 1) {
      if (readable_text(elements.front(), 0).empty()) continue;
      return std::move(elements.front());
    }
    // The longest text wins, the earlier element on a tie.
    const ReadableLengths measured(elements);
    const auto& lengths = measured.lengths();
    const auto best = std::max_element(lengths.begin(), lengths.end());
    if (*best == 0) continue;
    return std::move(elements[static_cast<std::size_t>(best - lengths.begin())]);
  }
  return std::nullopt;
}

std::string main_readable_text(const html::Document& document) {
  const auto block = main_block(document);
  return block ? readable_text(*block) : std::string();
}

std::string page_title(const html::Document& document) {
  if (auto title = document.select_first("title")) return std::string(trim(title->text()));
  return std::string(kMissingTitle);
}

namespace {

// The Markdown reading: the readable content, opened by the line of what the page says
// about itself, under the page's own title.
PageContent read_markdown(const html::Document& document, std::string_view page_url, std::size_t needed) {
  PageContent page;
  page.metadata = page_metadata(document, page_url);
  const ReadableContent content = extract_readable(document, page.metadata.article_body);
  const std::string opening = metadata_line(page.metadata);
  if (!content.text.empty()) {
    page.text = text_markdown(content.text, needed, opening);
  } else if (!content.blocks.empty()) {
    page.text = page_markdown(document, content.blocks, &content.skipped, page_url, needed, opening);
  }
  page.title = page.metadata.title.empty() ? std::string(kMissingTitle) : page.metadata.title;
  page.metadata.article_body.clear();
  return page;
}

}  // namespace

PageContent read_page(std::string_view html, PageFormat format, std::string_view page_url, std::size_t needed) {
  const auto document = html::Document::parse(html);
  if (format == PageFormat::markdown) return read_markdown(document, page_url, needed);
  PageContent page;
  if (const auto block = main_block(document)) page.text = readable_text(*block, needed);
  page.title = page_title(document);
  return page;
}

namespace {

// A document's title and text; "N/A" for a document without a title.
DocumentContent titled(std::string title, std::string text) {
  DocumentContent content;
  content.title = title.empty() ? std::string(kMissingTitle) : std::move(title);
  content.text = std::move(text);
  return content;
}

}  // namespace

Result<DocumentContent> read_content(const Document& document, PageFormat format, std::string_view page_url,
                                     std::size_t needed) {
  const bool markdown = format == PageFormat::markdown;
  switch (document.kind) {
    case DocumentKind::other: return std::unexpected(not_a_text_document(document));
    case DocumentKind::pdf: {
      auto pdf = read_pdf_isolated(document.pdf);
      if (!pdf) return std::unexpected(pdf.error());
      DocumentContent content = titled(std::move(pdf->title), markdown ? pdf_markdown(*pdf) : pdf_plain_text(*pdf));
      content.pages = pdf->page_count;
      return content;
    }
    case DocumentKind::html: break;
    case DocumentKind::text:
      if (markdown) return titled({}, plain_text_markdown(document.text, document.content_type));
      break;
    case DocumentKind::json:
      if (markdown) return titled({}, json_markdown(document.text));
      break;
    case DocumentKind::xml:
      if (markdown) {
        if (auto feed = feed_markdown(document.text)) return titled(std::move(feed->title), std::move(feed->text));
        return titled({}, fenced_block(document.text, "xml"));
      }
      break;
  }
  PageContent page = read_page(document.text, format, page_url, needed);
  DocumentContent content;
  content.title = std::move(page.title);
  content.text = std::move(page.text);
  content.metadata = std::move(page.metadata);
  return content;
}

PagePiece cut_page_piece(std::string_view text, std::size_t start, std::size_t max_length) {
  if (text.empty() && start == 0) return PagePiece{std::string(kNoTextMarker)};
  if (start >= text.size()) {
    return PagePiece{"(no more text: the page text has " + std::to_string(text.size()) + " bytes)", text.size(),
                     text.size()};
  }
  const std::size_t from = utf8_floor_boundary(text, start);
  const std::size_t end = max_length >= text.size() - start ? text.size() : start + max_length;
  const std::size_t to = utf8_floor_boundary(text, end);
  return PagePiece{std::string(text.substr(from, to - from)), from, to, to < text.size()};
}

std::string page_piece(std::string_view text, std::size_t start, std::size_t max_length) {
  PagePiece piece = cut_page_piece(text, start, max_length);
  if (piece.truncated) piece.text += kTruncationMarker;
  return std::move(piece.text);
}

PageText extract_page_text(std::string_view html) {
  PageContent content = read_page(html, PageFormat::text, {}, kPageTextLimit);
  return PageText{std::move(content.title), page_piece(content.text, 0, kPageTextLimit)};
}

}  // namespace discovery
