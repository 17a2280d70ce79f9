#pragma once
// Addresses of every outside service. Compiled-in defaults, replaceable through
// KOVRA_DISCOVERY_ENDPOINTS (inline JSON or the path of a JSON file) so that tests and
// self-hosted mirrors can point the program elsewhere.
#include <map>
#include <optional>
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

struct Settings {
  std::string duckduckgo_lite = "https://lite.duckduckgo.com/lite/";
  std::string duckduckgo_html = "https://duckduckgo.com/html/";
  std::string brave = "https://search.brave.com/search";
  std::string bing = "https://www.bing.com/search";
  std::string google_news = "https://news.google.com/rss/search";
  std::string wikipedia = "https://en.wikipedia.org/w/api.php";
  std::string ahmia = "https://ahmia.fi/search/";
  std::string ahmia_onion =
      "http://juhanurmihxlp77nkq76byazcldy2hlmovfu2epvl5ankdibsot4csyd.onion/search/";
  std::string nyaa = "https://nyaa.si";
  std::string archive = "https://archive.org";
  std::string doh_primary = "https://cloudflare-dns.com/dns-query";
  std::string doh_fallback = "https://dns.google/dns-query";
  std::string direct_probe = "https://{label}.{tld}";
  std::map<std::string, TorrentIndexOverride> torrent_indexes;  // by catalogue id

  // Defaults with the overrides of KOVRA_DISCOVERY_ENDPOINTS applied. Errors read
  // "invalid KOVRA_DISCOVERY_ENDPOINTS: <detail>".
  static Result<Settings> from_environment();
  // The same for a given variable value (inline JSON starting with "{", else a path).
  static Result<Settings> from_value(std::string_view value);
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
