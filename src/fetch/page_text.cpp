#include "fetch/page_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "fetch/text_scan.hpp"

namespace discovery {
namespace {

// Elements whose text stands apart from its neighbours' (the HTML standard's block and
// table elements, and br): a row's cells or a list's items run together otherwise, and
// "4.09 GB" beside "4,417" reads as one number.
constexpr std::array<std::string_view, 42> kBlockElements = {
    "address", "article", "aside", "blockquote", "br",     "caption", "dd",      "details", "dialog",
    "div",     "dl",      "dt",    "fieldset",   "figcaption", "figure", "footer", "form",  "h1",
    "h2",      "h3",      "h4",    "h5",         "h6",     "header",  "hgroup",  "hr",      "li",
    "main",    "nav",     "ol",    "p",          "pre",    "section", "summary", "table",   "tbody",
    "td",      "tfoot",   "th",    "thead",      "tr",     "ul"};

// One pass over the text nodes, collapsing white space on the way: big pages hold tens of
// thousands of nodes, so no joined copy and no list of words is built.
class PlainTextWriter final : public html::NodeVisitor {
 public:
  explicit PlainTextWriter(std::size_t needed) : needed_(needed) {}

  bool enter(const html::Element& element) override {
    if (done_ || element.hides_text()) return false;
    if (is_block(element)) pending_space_ = !out_.empty();
    return true;
  }

  void leave(const html::Element& element) override {
    if (!done_ && is_block(element)) pending_space_ = !out_.empty();
  }

  void text(std::string_view piece, std::uint32_t) override {
    if (done_) return;
    scan_characters(piece, [&](std::size_t at, std::size_t len, bool space) {
      if (space) {
        pending_space_ = !out_.empty();
        return true;
      }
      if (pending_space_) out_ += ' ';
      pending_space_ = false;
      out_.append(piece, at, len);
      done_ = out_.size() > needed_;
      return !done_;
    });
  }

  std::string take() { return std::move(out_); }

 private:
  // Remembered per tag number for the names HTML defines.
  bool is_block(const html::Element& element) {
    const std::uint32_t number = element.tag_number();
    if (number >= known_.size()) return block_name(element.tag_name());
    if (known_[number] == 0) known_[number] = block_name(element.tag_name()) ? 1 : 2;
    return known_[number] == 1;
  }
  static bool block_name(std::string_view name) {
    return std::find(kBlockElements.begin(), kBlockElements.end(), name) != kBlockElements.end();
  }

  std::string out_;
  std::size_t needed_;
  bool pending_space_ = false;
  bool done_ = false;
  std::array<std::uint8_t, html::Element::kKnownTagNumbers> known_{};
};

}  // namespace

std::string readable_text(const html::Element& element, std::size_t needed) {
  PlainTextWriter writer(needed);
  element.visit(writer);
  return writer.take();
}

}  // namespace discovery
