#pragma once
#include <string_view>

namespace discovery {

// The plug-in manifest the host reads to install and launch this executable. A constant
// of the program, identical on every run and platform.
inline constexpr std::string_view kManifest = R"({
  "id": "discovery",
  "name": "Kovra Discovery Tools",
  "version": "0.3.0",
  "visibility": "plugin-base",
  "package_type": "mcp_binary",
  "entrypoint": "kovra-plugin-discovery",
  "platforms_supported": [
    "linux-x86_64",
    "android-aarch64-termux",
    "macos-aarch64"
  ],
  "platforms_tested": [
    "linux-x86_64",
    "android-aarch64-termux"
  ],
  "platforms_planned": [],
  "commands": [
    "web-search",
    "tor-search",
    "web-fetch",
    "torrent-search",
    "torrent-extract",
    "search-status",
    "manifest",
    "serve-mcp"
  ],
  "tool_access": {
    "default_required_role": "user",
    "per_tool_required_role": {
      "tor_search": "user",
      "search_status": "user"
    }
  }
}

)";

}  // namespace discovery
