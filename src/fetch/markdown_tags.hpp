#pragma once
// The Markdown writer's tables of elements: what each element is to it, by its tag, and
// what it reads from an element's attributes (list numbering, spans, code language,
// image alt text).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "html/html.hpp"

namespace discovery::markdown {

// What an element is to the writer, by its tag.
enum class Tag : std::uint8_t {
  inline_,     // text flows through it: span, abbr, unknown elements
  skip,        // nothing of it is written: script, style, noscript, template, iframe, head
  block,       // a paragraph of its own: p, div, section, …
  line,        // a line of its own: dt, dd, li outside lists, rows outside tables
  heading,     // h1–h6
  list,        // ul, menu
  ordered,     // ol
  item,        // li
  quote,       // blockquote
  pre,         // preformatted text
  code,        // code, kbd, samp, tt
  bold,        // b, strong
  italic,      // i, em
  link,        // a
  image,       // img
  br,
  hr,
  table,
  row,         // tr
  cell,        // td, th
  caption,
};

// The tag of an element name; unknown names are inline.
Tag tag_of(std::string_view name);

// tag_of, remembered per tag number for the names HTML defines.
class TagTable {
 public:
  Tag of(const html::Element& element) {
    const std::uint32_t number = element.tag_number();
    if (number >= known_.size()) return tag_of(element.tag_name());
    if (!known_[number]) known_[number] = tag_of(element.tag_name());
    return *known_[number];
  }

 private:
  std::array<std::optional<Tag>, html::Element::kKnownTagNumbers> known_{};
};

// An alt text that is the image's file name ("IMG 3886.jpg", as some editors fill it in)
// says nothing of the image: the image is left out as one without alt text is.
bool names_an_image_file(std::string_view alt);

// "language-rust" or "lang-rust" among the classes: "rust"; letters, digits and +-#._ only.
std::string code_language(const html::Element& element);

// A rowspan or colspan: a positive integer, 1 when absent or unreadable.
std::size_t span_attribute(const html::Element& element, std::string_view name);

// Where an ordered list's numbering begins: its start attribute read as HTML reads an
// integer (leading white space, a sign, digits, anything after ignored), 1 when it has
// none. A Markdown list number has at most nine digits and no sign, so a start beyond
// either is held to the nearest number a list can begin with.
std::size_t list_start(const html::Element& element);

}  // namespace discovery::markdown
