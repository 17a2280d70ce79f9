#include "providers/searx_pool.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "magnet/magnet_cache.hpp"
#include "common/process_table.hpp"
#include "common/settings.hpp"
#include "common/text.hpp"
#include "common/url.hpp"

namespace discovery {
namespace {

constexpr std::size_t kMaxEndpointsPerVariable = 8;
constexpr std::uint64_t kCooldownSeconds = 30;
constexpr std::uint64_t kRateLimitCooldownSeconds = 120;
constexpr std::int64_t kCooldownPenalty = 20;

// ENDPOINT_HEALTH: process-wide, in memory only; a one-shot command starts it empty.
ProcessTable<EndpointHealth>& endpoint_health() { return ProcessTable<EndpointHealth>::global<EndpointHealth>(); }

std::string strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// Unset or not UTF-8: no endpoints.
std::vector<std::string> endpoints_from_variable(std::string_view name) {
  const auto value = environment_text(name);
  if (!value) return {};
  return parse_endpoint_list(*value);
}

template <class T>
T saturating_increment(T value) {
  return value == std::numeric_limits<T>::max() ? value : value + 1;
}

}  // namespace

const std::vector<std::string>& builtin_searx_endpoints() {
  // Public instances; the order is the default preference. Most of them serve only their
  // HTML page to clients like this one (see providers/searx.hpp).
  static const std::vector<std::string> endpoints = {
      "https://search.sapti.me", "https://searx.tiekoetter.com", "https://priv.au",
      "https://search.inetol.net", "https://opnxng.com",         "https://paulgo.io",
  };
  return endpoints;
}

std::vector<std::string> parse_endpoint_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size() && out.size() < kMaxEndpointsPerVariable) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = strip_trailing_slashes(trim(text.substr(start, comma - start)));
    const bool usable = starts_with_http_scheme(piece);
    if (usable && std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(std::move(piece));
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> resolve_searx_endpoints(const std::optional<std::string>& override_url) {
  if (override_url) {
    std::string_view trimmed = trim(*override_url);
    if (!trimmed.empty()) return {strip_trailing_slashes(trimmed)};
  }
  if (auto list = endpoints_from_variable(kSearxUrlsVariable); !list.empty()) return list;
  if (auto list = endpoints_from_variable(kSearxUrlVariable); !list.empty()) return list;
  return builtin_searx_endpoints();
}

std::vector<std::string> rank_endpoints(const std::vector<std::string>& endpoints) {
  const std::uint64_t now = unix_now();
  std::vector<std::pair<std::int64_t, std::string>> scored;
  endpoint_health().with([&](const auto& entries) {
    for (const auto& endpoint : endpoints) {
      std::int64_t score = 0;
      if (auto it = entries.find(endpoint); it != entries.end()) {
        const auto& health = it->second;
        score = 2 * static_cast<std::int64_t>(health.successes) - static_cast<std::int64_t>(health.failures) -
                (health.cooldown_until > now ? kCooldownPenalty : 0);
      }
      scored.emplace_back(score, endpoint);
    }
  });
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  out.reserve(scored.size());
  for (auto& [score, endpoint] : scored) out.push_back(std::move(endpoint));
  return out;
}

void mark_endpoint_success(const std::string& endpoint) {
  endpoint_health().with([&](auto& entries) {
    auto& health = entries[endpoint];
    health.successes = saturating_increment(health.successes);
    health.cooldown_until = 0;
    health.last_error.reset();
  });
}

void mark_endpoint_failure(const std::string& endpoint, const std::string& message) {
  const std::uint64_t cooldown =
      to_lower_unicode(message).find("429") != std::string::npos ? kRateLimitCooldownSeconds : kCooldownSeconds;
  const std::uint64_t now = unix_now();
  const std::uint64_t until =
      now > std::numeric_limits<std::uint64_t>::max() - cooldown ? std::numeric_limits<std::uint64_t>::max()
                                                                 : now + cooldown;
  endpoint_health().with([&](auto& entries) {
    auto& health = entries[endpoint];
    health.failures = saturating_increment(health.failures);
    health.cooldown_until = until;
    health.last_error = message;
  });
}

std::map<std::string, EndpointHealth> endpoint_health_snapshot() {
  return endpoint_health().with([](const auto& entries) { return entries; });
}

}  // namespace discovery
