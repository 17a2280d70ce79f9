/*
 * Turns element names and raw attribute strings into the values the Markdown writer branches on.
 * The writer classifies an element first, through TagTable, which calls the name lookup on a miss,
 * and then reads the attributes that matter for that kind of element. Nothing is kept between
 * calls, and a missing or malformed attribute gives a usable default instead of an error.
 */
#include "fetch/markdown_tags.hpp"

#include <algorithm>
#include <charconv>

#include "common/text.hpp"
#include "fetch/markdown_escape.hpp"

namespace discovery::markdown {

Tag tag_of(std::string_view name) {
  struct Entry {
    std::string_view name;
    Tag tag;
  };
  // Sorted by name for the binary search below.
  static constexpr std::array<Entry, 61> kTags = {{
      {"a", Tag::link},          {"address", Tag::block},   {"article", Tag::block},   {"aside", Tag::block},
      {"b", Tag::bold},          {"blockquote", Tag::quote}, {"body", Tag::block},     {"br", Tag::br},
      {"caption", Tag::caption}, {"center", Tag::block},    {"code", Tag::code},       {"dd", Tag::line},
      {"details", Tag::block},   {"dialog", Tag::block},    {"dir", Tag::list},        {"div", Tag::block},
      {"dl", Tag::block},        {"dt", Tag::line},         {"em", Tag::italic},       {"fieldset", Tag::block},
      {"figcaption", Tag::line}, {"figure", Tag::block},    {"footer", Tag::block},    {"form", Tag::block},
      {"h1", Tag::heading},      {"h2", Tag::heading},      {"h3", Tag::heading},      {"h4", Tag::heading},
      {"h5", Tag::heading},      {"h6", Tag::heading},      {"head", Tag::skip},       {"header", Tag::block},
      {"hgroup", Tag::block},    {"hr", Tag::hr},           {"html", Tag::block},      {"i", Tag::italic},
      {"iframe", Tag::skip},     {"img", Tag::image},       {"kbd", Tag::code},        {"legend", Tag::line},
      {"li", Tag::item},         {"main", Tag::block},      {"menu", Tag::list},       {"nav", Tag::block},
      {"noscript", Tag::skip},   {"ol", Tag::ordered},      {"p", Tag::block},         {"pre", Tag::pre},
      {"samp", Tag::code},       {"script", Tag::skip},     {"section", Tag::block},   {"strong", Tag::bold},
      {"style", Tag::skip},      {"summary", Tag::line},    {"table", Tag::table},     {"td", Tag::cell},
      {"template", Tag::skip},   {"th", Tag::cell},         {"tr", Tag::row},
      {"tt", Tag::code},         {"ul", Tag::list},
  }};
  // The search needs sorted names, so a misplaced row stops the build. An array size above the
  // number of rows does too, since the empty names left at the end sort before "ul".
  static_assert(std::is_sorted(kTags.begin(), kTags.end(),
                               [](const Entry& a, const Entry& b) { return a.name < b.name; }));
  const auto found = std::lower_bound(kTags.begin(), kTags.end(), name,
                                      [](const Entry& e, std::string_view n) { return e.name < n; });
  if (found != kTags.end() && found->name == name) return found->tag;
  return Tag::inline_;
}

bool names_an_image_file(std::string_view alt) {
  static constexpr std::array<std::string_view, 8> kExtensions = {".jpg", ".jpeg", ".png", ".gif",
                                                                  ".webp", ".svg", ".avif", ".bmp"};
  for (const auto extension : kExtensions) {
    // A bare ".jpg" does not count, as something must precede the extension. For "IMG 3886.jpg",
    // 12 bytes against 4, the last 4 are compared.
    if (alt.size() > extension.size() && equals_ignore_ascii_case(alt.substr(alt.size() - extension.size()), extension)) {
      return true;
    }
  }
  return false;
}

std::string code_language(const html::Element& element) {
  const auto classes = element.attr("class");
  if (!classes) return {};
  // The first class with a prefix and something after it decides: "wide lang-c++" gives "c++".
  for (std::string_view word : split_whitespace(*classes)) {
    for (std::string_view prefix : {"language-", "lang-"}) {
      if (!word.starts_with(prefix) || word.size() == prefix.size()) continue;
      std::string language;
      // At most 32 bytes after the prefix are read. The filter keeps out backticks and blanks, as
      // the result is written straight after an opening fence.
      for (char c : word.substr(prefix.size(), 32)) {
        if (is_ascii_alpha(c) || is_ascii_digit(c) || std::string_view("+-#._").find(c) != std::string_view::npos) {
          language += c;
        }
      }
      return language;
    }
  }
  return {};
}

std::size_t span_attribute(const html::Element& element, std::string_view name) {
  const auto value = element.attr(name);
  if (!value) return 1;
  const std::string_view text = trim_ascii(*value);
  std::size_t n = 1;
  // Parsing stops at the first non-digit, so "3px" gives 3. A minus sign or an overflowing number
  // is an error and, like 0, gives 1.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || n == 0) return 1;
  return n;
}

std::size_t list_start(const html::Element& element) {
  constexpr std::size_t kLargest = 999'999'999;
  const auto value = element.attr("start");
  if (!value) return 1;
  std::string_view text = trim_ascii(*value);
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  std::size_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Tested before the error code because overflow is an error too, yet it moves the end past the
  // digits and must give the largest number, not 1. "-5" gives 0, "-" gives 1.
  if (end == text.data()) return 1;  // no digits
  if (negative) return 0;
  return error == std::errc() ? std::min(n, kLargest) : kLargest;
}

}  // namespace discovery::markdown
