#include "common/json.hpp"

#include "common/text.hpp"

namespace discovery {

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
