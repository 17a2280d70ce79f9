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
  std::string out = message;
  if (causes.empty()) return out;
  out += "\n\nCaused by:";
  if (causes.size() == 1) {
    out += "\n    " + causes.front();
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += "\n    " + std::to_string(i) + ": " + causes[i];
  }
  return out;
}

}  // namespace discovery
