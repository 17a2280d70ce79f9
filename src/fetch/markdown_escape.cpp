#include "fetch/markdown_escape.hpp"

#include <algorithm>
#include <array>

namespace discovery::markdown {
namespace {

// Characters that are markup somewhere; the text writer looks at these only.
constexpr auto kSpecial = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("\\`*_[]<>&|#-+=~")) table[c] = true;
  return table;
}();

// Where the next character of a word goes, for deciding what needs escaping.
constexpr char kLineStart = '\x01';  // first character of a line: neither blank nor word
constexpr char kUnknown = '\0';      // after the end of a text node: could be anything

}  // namespace

std::size_t longest_run(std::string_view text, char c) {
  std::size_t longest = 0, run = 0;
  for (char x : text) {
    run = x == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

void append_escaped(std::string& out, std::string_view word, bool space_after, const EscapeContext& at) {
  const bool line_start = at.line_start;
  std::size_t i = 0;
  if (line_start) {
    // "2024. was" at the start of a line would be an ordered list item.
    std::size_t digits = 0;
    while (digits < word.size() && digits < 10 && is_ascii_digit(word[digits])) ++digits;
    if (digits > 0 && digits < 10 && digits + 1 == word.size() && (word[digits] == '.' || word[digits] == ')')) {
      out.append(word, 0, digits);
      out += '\\';
      i = digits;
    }
  }
  const std::size_t n = word.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n && !kSpecial[static_cast<unsigned char>(word[run])]) ++run;
    out.append(word, i, run - i);
    if (run == n) break;
    i = run;
    const char c = word[i];
    const char prev = i > 0 ? word[i - 1] : (line_start ? kLineStart : (out.empty() ? kLineStart : out.back()));
    const char next = i + 1 < n ? word[i + 1] : (space_after ? ' ' : kUnknown);
    const bool first = i == 0 && line_start;
    bool escape = false;
    switch (c) {
      case '\\':
      case '`':
      case '[':
      case ']':
        escape = true;
        break;
      case '*':
      case '~':
        escape = !(is_blank(prev) && is_blank(next));
        break;
      case '_':
        escape = !((is_wordish(prev) && is_wordish(next)) || (is_blank(prev) && is_blank(next)));
        break;
      case '<':
        escape = next == kUnknown || is_ascii_alpha(next) || next == '/' || next == '!' || next == '?';
        break;
      case '&': {
        // Only what reads as a character reference: "&name;" or "&#123;".
        std::size_t end = i + 1;
        if (end < n && word[end] == '#') ++end;
        while (end < n && (is_ascii_alpha(word[end]) || is_ascii_digit(word[end]))) ++end;
        escape = end > i + 1 && (end < n ? word[end] == ';' : !space_after);
        break;
      }
      case '|':
        escape = at.cell;
        break;
      case '#':
        escape = first || at.heading;
        break;
      case '>':
        escape = first;
        break;
      case '-':
      case '+':
      case '=':
        escape = first && (is_blank(next) || next == kUnknown || next == c);
        break;
      default:
        break;
    }
    if (escape) out += '\\';
    out += c;
    ++i;
  }
}

void append_destination(std::string& out, std::string_view url, bool cell) {
  int depth = 0;
  bool balanced = true;
  for (char c : url) {
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) balanced = false;
  }
  balanced = balanced && depth == 0;
  for (char c : url) {
    if (c == '\\' || ((c == '(' || c == ')') && !balanced) || (c == '|' && cell)) out += '\\';
    if (c == ' ') {
      out += "%20";
      continue;
    }
    out += c;
  }
}

}  // namespace discovery::markdown
