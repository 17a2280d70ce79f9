#pragma once
// Escaping for the Markdown writer: what in a page's text or a link's address Markdown
// would otherwise read as markup, and the character classes that decide it.
#include <cstddef>
#include <string>
#include <string_view>

namespace discovery::markdown {

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
// A character that can sit inside a word for emphasis: letters, digits, anything beyond ASCII.
inline bool is_wordish(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || static_cast<unsigned char>(c) >= 0x80;
}

// The longest run of `c` in `text`: a code fence must be longer.
std::size_t longest_run(std::string_view text, char c);

// Where a word is written, as far as escaping cares.
struct EscapeContext {
  bool line_start = false;  // the word begins a line (after its prefix)
  bool cell = false;        // inside a table cell, where pipes are markup
  bool heading = false;     // inside a heading, where "#" is
};

// Appends text, escaping what Markdown would otherwise read as markup: always
// backslashes, backticks and brackets; emphasis characters unless blanks surround them
// (or, for "_", letters); "<" where a tag could start and "&" where a character
// reference does; at the start of a line what would begin a heading, quote, list or
// rule; "#" in headings; pipes in table cells.
void append_escaped(std::string& out, std::string_view word, bool space_after, const EscapeContext& at);

// A link or image address: parentheses are escaped unless balanced, pipes in cells.
void append_destination(std::string& out, std::string_view url, bool cell);

}  // namespace discovery::markdown
