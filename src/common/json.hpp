#pragma once
// JSON helpers: the pretty form people read and readable error texts.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace discovery {

// Written JSON with DEL and the C1 controls (U+0080 to U+009F) escaped as \u007f to
// \u009f, besides the C0 controls every writer escapes: the JSON we print reaches people's
// terminals, which obey those characters, and it still reads back as the same data.
std::string escape_terminal_controls(std::string text);

// Two-space indentation, ": " after keys, invalid UTF-8 replaced, terminal controls
// escaped; no trailing line feed.
template <class JsonValue>
std::string pretty_json(const JsonValue& value) {
  return escape_terminal_controls(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}
template <class JsonValue>
std::string compact_json(const JsonValue& value) {
  return escape_terminal_controls(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The deepest nesting of arrays and objects accepted in any JSON the program reads. The
// library parses iteratively, but copying, comparing and writing a value recurse once per
// level, so a line nested 100,000 deep would exhaust the stack after it was read. Real
// answers nest a handful of levels.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Throws the library's parse error (id 101, naming the line and column of the bracket)
// when the text nests arrays and objects deeper than kMaxJsonDepth; strings are skipped,
// so brackets inside them do not count. Runs in one pass over the text.
void check_json_depth(std::string_view text);

// Parses like JsonValue::parse, after check_json_depth: callers keep their one catch of
// nlohmann::json::exception for every kind of bad input.
template <class JsonValue = nlohmann::json>
JsonValue parse_json(std::string_view text) {
  check_json_depth(text);
  return JsonValue::parse(text);
}

// The reader's own description without the library's "[json.exception...] " tag.
std::string describe_json_error(const nlohmann::json::exception& error);

}  // namespace discovery
