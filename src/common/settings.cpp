/*
 * Turns the optional override variable into a complete set of service addresses, starting from the
 * compiled-in defaults. The variable's text is either JSON itself or a path to read JSON from;
 * both end in one parsed document, whose keys are checked and written over a fresh settings
 * object. Unknown keys, wrong types and unusable addresses are errors instead of being skipped.
 * The first error ends the work and travels up as a result value, so a caller gets either the
 * whole configuration or a message, never a partly changed one.
 */
#include "common/settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/url.hpp"

namespace discovery {
namespace {

using Json = nlohmann::json;

Error invalid(const std::string& detail) {
  return Error("invalid " + std::string(kEndpointsVariable) + ": " + detail);
}

bool is_http_url(std::string_view value) {
  const std::string lower = to_lower_ascii(trim_ascii(value));
  auto has_rest = [&](std::string_view prefix) {
    return lower.starts_with(prefix) && lower.size() > prefix.size();
  };
  return has_rest("http://") || has_rest("https://");
}

Result<std::string> url_member(const std::string& key, const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid("value of '" + key + "' must be a string"));
  auto text = value.get<std::string>();
  // The scheme alone is not enough: "http://x:99999/" would fail only at its first request.
  if (!is_http_url(text) || !parse_url_or_none(trim_ascii(text))) {
    return std::unexpected(invalid("'" + key + "' must be an http or https URL, got '" + text + "'"));
  }
  return text;
}

// Stops at the first bad item; the error names the list's key and not the item's position.
Result<std::vector<std::string>> url_list(const std::string& key, const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid("value of '" + key + "' must be an array of strings"));
  std::vector<std::string> out;
  for (const auto& item : value) {
    auto url = url_member(key, item);
    if (!url) return std::unexpected(url.error());
    out.push_back(std::move(*url));
  }
  return out;
}

Result<void> apply_torrent_indexes(Settings& settings, const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid("value of 'torrent_indexes' must be an object"));
  const auto& ids = torrent_index_ids();
  for (const auto& [id, lists] : value.items()) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
      return std::unexpected(invalid("unknown torrent index '" + id + "'"));
    }
    if (!lists.is_object()) {
      return std::unexpected(invalid("value of 'torrent_indexes." + id + "' must be an object"));
    }
    // A list stays unset unless its key appears. An empty array therefore differs from a missing
    // key: {"yts": {"proxy": []}} sets proxy to an empty list and leaves clearnet and onion unset.
    TorrentIndexOverride entry;
    for (const auto& [kind, list] : lists.items()) {
      const std::string key = "torrent_indexes." + id + "." + kind;
      std::optional<std::vector<std::string>>* target = nullptr;
      if (kind == "clearnet") target = &entry.clearnet;
      else if (kind == "proxy") target = &entry.proxy;
      else if (kind == "onion") target = &entry.onion;
      else return std::unexpected(invalid("unknown key '" + key + "'"));
      auto urls = url_list(key, list);
      if (!urls) return std::unexpected(urls.error());
      *target = std::move(*urls);
    }
    settings.torrent_indexes[id] = std::move(entry);
  }
  return {};
}

Result<void> apply_overrides(Settings& settings, const Json& doc) {
  if (!doc.is_object()) return std::unexpected(invalid("expected a JSON object"));
  // Member pointers let one lookup serve all the single-address fields; a new plain address needs
  // an entry here to be overridable.
  const std::pair<const char*, std::string Settings::*> fields[] = {
      {"nyaa", &Settings::nyaa},
      {"archive", &Settings::archive},
      {"doh_primary", &Settings::doh_primary},
      {"doh_fallback", &Settings::doh_fallback},
      {"direct_probe", &Settings::direct_probe},
  };
  for (const auto& [key, value] : doc.items()) {
    if (key == "torrent_indexes") {
      if (auto done = apply_torrent_indexes(settings, value); !done) return done;
      continue;
    }
    std::string* target = nullptr;
    // Uses find, not operator[], so a misspelt key reaches the error below instead of being added
    // to the map. Web engine keys are looked up before the fixed fields and would win if a name
    // were in both.
    if (const auto web = settings.web_endpoints.find(key); web != settings.web_endpoints.end()) {
      target = &web->second;
    } else if (const auto field = std::find_if(std::begin(fields), std::end(fields),
                                               [&](const auto& f) { return key == f.first; });
               field != std::end(fields)) {
      target = &(settings.*(field->second));
    } else {
      return std::unexpected(invalid("unknown key '" + key + "'"));
    }
    auto url = url_member(key, value);
    if (!url) return std::unexpected(url.error());
    *target = std::move(*url);
  }
  return {};
}

}  // namespace

// If two defaults share a key, emplace keeps the first.
std::map<std::string, std::string, std::less<>> Settings::default_web_endpoints() {
  std::map<std::string, std::string, std::less<>> endpoints;
  for (const EndpointDefault& entry : web_endpoint_defaults()) {
    endpoints.emplace(std::string(entry.key), std::string(entry.address));
  }
  return endpoints;
}

// The reference points into this object's map, so it must not outlive the settings.
const std::string& Settings::endpoint(std::string_view key) const {
  const auto found = web_endpoints.find(key);
  if (found == web_endpoints.end()) throw std::out_of_range("no web endpoint '" + std::string(key) + "'");
  return found->second;
}

Result<Settings> Settings::from_value(std::string_view value) {
  std::string text;
  const std::string_view trimmed = trim(value);
  // Only an opening brace marks inline JSON; text starting with "[" is taken as a path.
  if (trimmed.starts_with('{')) {
    text = std::string(trimmed);
  } else {
    const std::string path(trimmed);
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::unexpected(invalid("cannot read file '" + path + "'"));
    std::ostringstream buffer;
    buffer << file.rdbuf();
    if (file.bad()) return std::unexpected(invalid("cannot read file '" + path + "'"));
    text = buffer.str();
  }
  Json doc;
  try {
    // Too deep nesting and bad syntax both arrive as this exception. An empty file is also an
    // error here, unlike a blank variable.
    doc = parse_json(text);
  } catch (const Json::exception& e) {
    return std::unexpected(invalid(describe_json_error(e)));
  }
  Settings settings;
  if (auto done = apply_overrides(settings, doc); !done) return std::unexpected(done.error());
  return settings;
}

Result<Settings> Settings::from_environment() {
  // A string_view need not end in a null byte, which getenv requires, hence the temporary string.
  const char* value = std::getenv(std::string(kEndpointsVariable).c_str());
  // Unset or blank means no overrides.
  if (value == nullptr || trim(value).empty()) return Settings{};
  return from_value(value);
}

std::optional<std::string> environment_text(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  // Copied because a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

}  // namespace discovery
