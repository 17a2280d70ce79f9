#pragma once
#include <string>
#include <string_view>

namespace discovery {

inline constexpr std::string_view kPluginVersion = "0.3.0";

// Every module user agent is "KovraDiscovery/<version> <label>".
inline std::string module_user_agent(std::string_view label) {
  std::string ua = "KovraDiscovery/";
  ua += kPluginVersion;
  ua += ' ';
  ua += label;
  return ua;
}

}  // namespace discovery
