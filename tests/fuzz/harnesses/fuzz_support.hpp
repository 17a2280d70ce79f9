#pragma once
// What the harnesses share: reading parameters off the front of an input, and checks that
// end the run with a message, as a sanitizer finding would, when a property fails.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/search_result.hpp"
#include "common/text.hpp"

namespace discovery::fuzz {

// The input as parameters taken from its front and the text that remains. Past the end,
// parameters read as zero, so every input is usable.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }
  std::uint16_t u16() {
    const std::uint16_t high = byte();
    return static_cast<std::uint16_t>(high << 8 | byte());
  }
  [[nodiscard]] std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

[[noreturn]] inline void fail(std::string_view property, std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(property.size()), property.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
  }
  std::abort();
}

inline void check(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) fail(property, detail);
}

inline void check_utf8(std::string_view text, std::string_view what) {
  check(is_valid_utf8(text), "valid UTF-8", what);
}

// Every text member of a result is what a user is shown, so each must be valid UTF-8.
inline void check_result(const SearchResult& result) {
  check_utf8(result.title, "title");
  check_utf8(result.url, "url");
  check_utf8(result.content, "content");
  check_utf8(result.engine, "engine");
  check_utf8(result.provider, "provider");
  check_utf8(result.source_domain, "source_domain");
}

}  // namespace discovery::fuzz
