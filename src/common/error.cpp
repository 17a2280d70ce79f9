#include "common/error.hpp"

namespace discovery {

Error Error::context(std::string outer) const {
  std::vector<std::string> chain;
  chain.reserve(causes.size() + 1);
  chain.push_back(message);
  chain.insert(chain.end(), causes.begin(), causes.end());
  return Error(std::move(outer), std::move(chain));
}

std::string Error::describe() const {
  // A cause that the line above already ends with (a message that names its cause, as a
  // sending error does) would only repeat it.
  std::vector<const std::string*> shown;
  const std::string* above = &message;
  for (const std::string& cause : causes) {
    if (!above->ends_with(": " + cause)) shown.push_back(&cause);
    above = &cause;
  }
  std::string out = message;
  if (shown.empty()) return out;
  out += "\n\nCaused by:";
  if (shown.size() == 1) {
    out += "\n    " + *shown.front();
    return out;
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    out += "\n    " + std::to_string(i) + ": " + *shown[i];
  }
  return out;
}

}  // namespace discovery
