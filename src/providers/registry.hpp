#pragma once
// The web engines as the search core sees them. Each engine describes itself once, in
// its own file: the names its reports and messages use, how the ranking weighs its hits,
// its service addresses, how a search binds it and what it asks in the live probe. The
// registry (registry.cpp) lists the descriptors in report order; fan-out, reports,
// ranking, endpoint settings and the probe all read that list and name no engine.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "common/settings.hpp"
#include "net/cancel.hpp"
#include "net/http.hpp"
#include "transport/transport.hpp"

namespace discovery::providers {

using ProviderResult = Result<std::vector<SearchResult>>;

// One engine bound for one search: query, the limit the pass gives it, the token that
// abandons it. It runs on its own thread and may outlive the pass, so it owns what it uses.
using ProviderCall =
    std::function<ProviderResult(const std::string& query, std::size_t limit, const net::CancelToken& cancel)>;

// What a search binds its engines to. Shared, because abandoned calls outlive the search.
struct SearchContext {
  std::shared_ptr<const Settings> settings;
  std::shared_ptr<const TransportLayer> transport;
  std::optional<std::string> endpoint;  // the caller's one instance for an engine that pools instances
  bool use_tor = false;                 // for engines with an onion service
};

// One request of the live probe, sent as the engine sends it in a search; `count` runs
// the engine's own parser over the answer and says how many results it found.
struct ProbeRequest {
  std::string kind = "web";  // group in the probe report
  std::string service{};     // "duckduckgo-lite", "google-news:IT", ...
  std::string route = "clearnet";
  // A client of its own built from these settings, or one of the shared transport clients.
  std::variant<net::ClientConfig, net::HttpClient> client{};
  net::Request request{};
  std::function<std::size_t(std::string_view body)> count{};
};

// As many results as a search asks one engine for at most: enough for the probe to see
// that the parser still finds results.
inline constexpr std::size_t kProbeResultLimit = 10;

// Which of the pass's two provider time-outs an engine runs under.
enum class ProviderTimeout {
  Standard,
  Pool,  // the longer one, for an engine that asks several instances in turn
};

// How the ranking recognises an engine's hits by their `provider` member, and its weight.
struct ScoreRule {
  std::string_view label;
  bool exact = false;  // the member must equal the label; otherwise start with it
  double weight = 0;

  [[nodiscard]] constexpr bool claims(std::string_view provider) const {
    return exact ? provider == label : provider.starts_with(label);
  }
};

// The weight of hits that no rule claims.
inline constexpr double kDefaultProviderWeight = 1.5;

// The usual call limit: half the search limit, at least 3, at most 40.
std::size_t per_provider_limit(std::size_t limit);

struct WebProvider {
  std::string_view report_name;   // names its report and its failures ("brave-html")
  std::string_view filter_name;   // what an engine filter entry must equal, ASCII case folded
  std::string_view timeout_name;  // in "<name> provider exceeded <N>s timeout"
  ScoreRule score;
  std::span<const EndpointDefault> endpoints;  // settings keys and default addresses
  ProviderCall (*bind)(const SearchContext& context);
  std::vector<ProbeRequest> (*probe)(const SearchContext& context, std::string_view query);
  std::size_t (*call_limit)(std::size_t limit) = per_provider_limit;  // what one call may return
  ProviderTimeout timeout = ProviderTimeout::Standard;
};

// The engines in report order: the order of a pass's reports, of failure messages and
// of merging, which decides the same-domain penalty of ranking.
std::span<const WebProvider* const> web_providers();

// The engines in the order the probe report lists their rows.
std::vector<const WebProvider*> web_providers_in_probe_order();

// ---- Shared by the descriptors ----

// Binds an engine whose search needs nothing but the settings.
template <ProviderResult (*Search)(const Settings&, std::string_view, std::size_t, const net::CancelToken&)>
ProviderCall bind_with_settings(const SearchContext& context) {
  return [settings = context.settings](const std::string& query, std::size_t limit, const net::CancelToken& cancel) {
    return Search(*settings, query, limit, cancel);
  };
}

// A probe row for a request the engine sends with a client of its own.
ProbeRequest own_client_probe(std::string service, net::PreparedRequest prepared,
                              std::function<std::size_t(std::string_view body)> count);

}  // namespace discovery::providers
