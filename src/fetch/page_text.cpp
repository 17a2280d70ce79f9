#include "fetch/page_text.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "common/text.hpp"

namespace discovery {
namespace {

// Where pages usually keep their main content, most specific first; "body" catches all.
constexpr std::array<std::string_view, 7> kContentSelectors = {
    "article", "main", ".content", "#content", ".post", ".article", "body"};

// Calls visit(offset, length, is_space) for each character of a piece. Bytes are taken
// as UTF-8 by their lead byte; only characters of two bytes or more can be Unicode white
// space beyond ASCII's.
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
    visit(i, len, space);
    i += len;
  }
}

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

std::string readable_text(const html::Element& element) {
  // One pass over the text nodes, collapsing white space on the way: big pages hold
  // tens of thousands of nodes, so no joined copy and no list of words is built.
  std::string out;
  bool pending_space = false;
  for (const auto& piece : element.readable_text_pieces()) {
    scan_characters(piece, [&](std::size_t at, std::size_t len, bool space) {
      if (space) {
        pending_space = !out.empty();
        return;
      }
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(piece, at, len);
    });
  }
  return out;
}

std::string main_readable_text(const html::Document& document) {
  for (auto selector : kContentSelectors) {
    const auto elements = document.select(selector);
    if (elements.empty()) continue;
    // The longest text wins, the earlier element on a tie; only the winner's text is built.
    const ReadableLengths measured(elements);
    const auto& lengths = measured.lengths();
    const auto best = std::max_element(lengths.begin(), lengths.end());
    if (*best == 0) continue;
    return readable_text(elements[static_cast<std::size_t>(best - lengths.begin())]);
  }
  return {};
}

PageText extract_page_text(std::string_view html) {
  const auto document = html::Document::parse(html);
  PageText page;

  page.text = main_readable_text(document);
  if (page.text.empty()) {
    page.text = kNoTextMarker;
  } else if (page.text.size() > kPageTextLimit) {
    page.text.resize(utf8_floor_boundary(page.text, kPageTextLimit));
    page.text += kTruncationMarker;
  }

  page.title = kMissingTitle;
  if (auto title = document.select_first("title")) {
    std::string raw;
    for (const auto& piece : title->text_pieces()) raw += piece;
    page.title = std::string(trim(raw));
  }
  return page;
}

}  // namespace discovery
