#include "common/json.hpp"

#include "common/text.hpp"

namespace discovery {

std::string escape_terminal_controls(std::string text) {
  // Outside its strings written JSON is ASCII without DEL, so every such byte is inside a
  // string, where an escape means the same character.
  auto is_control_at = [&](std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0x7f) return true;
    if (byte != 0xc2 || i + 1 >= text.size()) return false;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next <= 0x9f;
  };
  std::size_t first = 0;
  while (first < text.size() && !is_control_at(first)) ++first;
  if (first == text.size()) return text;  // the usual case: nothing to copy
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(text, 0, first);
  for (std::size_t i = first; i < text.size(); ++i) {
    if (!is_control_at(i)) {
      out += text[i];
      continue;
    }
    const unsigned code = text[i] == '\x7f' ? 0x7fu : static_cast<unsigned char>(text[++i]);
    out += "\\u00";
    out += kHex[code >> 4];
    out += kHex[code & 0xf];
  }
  return out;
}

void check_json_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  // Kept as the reader keeps them, so the error names a line and column like its own do.
  std::size_t lines_before = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++lines_before;
      line_start = i + 1;
    }
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) {
          const nlohmann::detail::position_t position{i + 1, i + 1 - line_start, lines_before};
          throw nlohmann::json::parse_error::create(
              101, position,
              "syntax error while parsing value - nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels",
              nullptr);
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
}

std::string describe_json_error(const nlohmann::json::exception& error) {
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  // The reader quotes the bytes it read last, which can end inside a character; the
  // message is shown to people and written into answers, so it must stay text.
  return utf8_lossy(text);
}

}  // namespace discovery
