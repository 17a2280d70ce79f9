#pragma once
// Addresses of every outside service. Compiled-in defaults, replaceable through
// KOVRA_DISCOVERY_ENDPOINTS (inline JSON or the path of a JSON file) so that tests and
// self-hosted mirrors can point the program elsewhere.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace discovery {

inline constexpr std::string_view kEndpointsVariable = "KOVRA_DISCOVERY_ENDPOINTS";

// Mirror lists that replace those of one catalogue entry; absent lists stay built-in.
struct TorrentIndexOverride {
  std::optional<std::vector<std::string>> clearnet;
  std::optional<std::vector<std::string>> proxy;
  std::optional<std::vector<std::string>> onion;
};

// A settings key of one service address and its compiled-in default.
struct EndpointDefault {
  std::string_view key;
  std::string_view address;
};

// The keys and defaults of every web engine's addresses, in engine order. The provider
// registry supplies them: each engine declares its own addresses in its own file, so that
// a new engine changes nothing here.
std::span<const EndpointDefault> web_endpoint_defaults();

struct Settings {
  // Web engine addresses by settings key ("brave", "duckduckgo_lite", ...): every engine's
  // default, replaced where the variable names the key.
  std::map<std::string, std::string, std::less<>> web_endpoints = default_web_endpoints();
  std::string nyaa = "https://nyaa.si";
  std::string archive = "https://archive.org";
  std::string doh_primary = "https://cloudflare-dns.com/dns-query";
  std::string doh_fallback = "https://dns.google/dns-query";
  std::string direct_probe = "https://{label}.{tld}";
  std::map<std::string, TorrentIndexOverride> torrent_indexes;  // by catalogue id

  // The address of a web engine key; an engine asks only for keys it declared.
  [[nodiscard]] const std::string& endpoint(std::string_view key) const;

  // Defaults with the overrides of KOVRA_DISCOVERY_ENDPOINTS applied. Errors read
  // "invalid KOVRA_DISCOVERY_ENDPOINTS: <detail>".
  static Result<Settings> from_environment();
  // The same for a given variable value (inline JSON starting with "{", else a path).
  static Result<Settings> from_value(std::string_view value);

  static std::map<std::string, std::string, std::less<>> default_web_endpoints();
};

// The value of an environment variable as text, or nothing when it is unset or not valid
// UTF-8: the program's variables hold text, and bytes that are not text count as absent.
std::optional<std::string> environment_text(std::string_view name);

// Catalogue ids that torrent_indexes may name, in catalogue order.
inline const std::vector<std::string>& torrent_index_ids() {
  static const std::vector<std::string> ids = {"1337x",   "thepiratebay", "yts",   "torrentgalaxy",
                                               "eztv",    "kickass",      "limetorrents",
                                               "solidtorrents", "bt4g",   "torrentz2"};
  return ids;
}

}  // namespace discovery
