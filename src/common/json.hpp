#pragma once
// JSON helpers: the pretty form people read and readable error texts.
#include <string>

#include <nlohmann/json.hpp>

namespace discovery {

// Two-space indentation, ": " after keys, invalid UTF-8 replaced; no trailing line feed.
template <class JsonValue>
std::string pretty_json(const JsonValue& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
template <class JsonValue>
std::string compact_json(const JsonValue& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The reader's own description without the library's "[json.exception...] " tag.
std::string describe_json_error(const nlohmann::json::exception& error);

}  // namespace discovery
