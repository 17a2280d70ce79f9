#pragma once
// The one error type: a human-readable message with an optional chain of causes.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace discovery {

struct Error {
  std::string message;
  std::vector<std::string> causes;  // lower-level errors, outermost first

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::vector<std::string> chain)
      : message(std::move(msg)), causes(std::move(chain)) {}

  // Wraps this error under a new message; this error becomes the first cause.
  [[nodiscard]] Error context(std::string outer) const;

  // "msg", or "msg\n\nCaused by:\n    cause" (numbered "    0: " when several); a cause
  // the line above ends with (": " + cause) is left out.
  [[nodiscard]] std::string describe() const;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace discovery
