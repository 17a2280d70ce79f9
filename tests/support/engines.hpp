#pragma once
// Looking engines up in the registry by report name, so that tests say which engine they
// mean rather than where it stands.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "providers/registry.hpp"

namespace discovery::testing {

inline std::size_t engine_index(std::string_view report_name) {
  const auto engines = providers::web_providers();
  for (std::size_t i = 0; i < engines.size(); ++i) {
    if (engines[i]->report_name == report_name) return i;
  }
  throw std::out_of_range("no engine reports as " + std::string(report_name));
}

inline std::size_t engine_count() { return providers::web_providers().size(); }

inline std::vector<std::string> engine_report_names() {
  std::vector<std::string> names;
  for (const providers::WebProvider* engine : providers::web_providers()) names.emplace_back(engine->report_name);
  return names;
}

}  // namespace discovery::testing
