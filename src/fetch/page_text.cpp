#include "fetch/page_text.hpp"

#include <array>

#include "common/text.hpp"

namespace discovery {
namespace {

// Where pages usually keep their main content, most specific first; "body" catches all.
constexpr std::array<std::string_view, 7> kContentSelectors = {
    "article", "main", ".content", "#content", ".post", ".article", "body"};

}  // namespace

std::string readable_text(const html::Element& element) {
  // One pass over the text nodes, collapsing white space on the way: big pages hold
  // tens of thousands of nodes, so no joined copy and no list of words is built.
  std::string out;
  bool pending_space = false;
  for (const auto& piece : element.readable_text_pieces()) {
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
      if (space) {
        pending_space = !out.empty();
      } else {
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(piece, i, len);
      }
      i += len;
    }
  }
  return out;
}

std::string main_readable_text(const html::Document& document) {
  for (auto selector : kContentSelectors) {
    std::string best;
    for (const auto& element : document.select(selector)) {
      std::string text = readable_text(element);
      if (text.size() > best.size()) best = std::move(text);
    }
    if (!best.empty()) return best;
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
