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
  // The whole search's token. Work an engine starts that must run on after the engine's
  // own time-out (news regions, pool instances) takes a token linked to this one, so that
  // it still ends when the search itself is cancelled.
  net::CancelToken search{};
};

// What the live probe reports for one service.
struct ProbeOutcome {
  enum class Kind { Ok, Blocked, Http, Error, Timeout };
  Kind kind = Kind::Error;
  std::size_t results = 0;  // Ok: how many results the parser found
  int status = 0;           // Http: the status code
  std::string error;        // Error: what went wrong
  // The route, when it is known only once the target ran (a direct mirror whose host was
  // looked up through DNS-over-HTTPS is "clearnet-doh").
  std::optional<std::string> route;
  // Ok: the kind of answer the results came from when it is not the service's usual one
  // ("html" for a SearXNG instance that serves no JSON).
  std::optional<std::string> format;

  static ProbeOutcome ok(std::size_t count) { return {Kind::Ok, count, 0, {}, {}, {}}; }
  static ProbeOutcome blocked() { return {Kind::Blocked, 0, 0, {}, {}, {}}; }
  static ProbeOutcome http(int code) { return {Kind::Http, 0, code, {}, {}, {}}; }
  static ProbeOutcome failed(std::string text) { return {Kind::Error, 0, 0, std::move(text), {}, {}}; }
  static ProbeOutcome timeout() { return {Kind::Timeout, 0, 0, {}, {}, {}}; }

  // "ok", "blocked", "http 503", "error <text>", "timeout".
  [[nodiscard]] std::string text() const;
};

// One engine call told apart as the live probe reports it, for engines whose search is
// more than one request: the results, or how the call failed.
struct CallOutcome {
  Result<std::vector<SearchResult>> results = std::vector<SearchResult>{};
  bool refused = false;  // turned away: rate limited, sent back to the front page, a challenge page
  int status = 0;        // a failing HTTP status that was not a refusal
  std::string cause{};   // any other failure, in a few words
  std::optional<std::string> format{};  // as ProbeOutcome::format
};

// ok with the number of results (none found is the error "no results"), blocked, http,
// error, or timeout when `cancel` ended the call.
ProbeOutcome probe_outcome(const CallOutcome& call, const net::CancelToken& cancel);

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
  // For an engine whose search is more than one request (a token to fetch first, a
  // fallback page): the whole flow, run instead of `client`, `request` and `count`.
  // `request.url` still names the address the row shows. It must honour the token.
  std::function<ProbeOutcome(const net::CancelToken& cancel)> run{};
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

// The most results one engine call returns, whatever the search asks.
inline constexpr std::size_t kPerProviderMaximum = 40;

// The usual call limit: half the search limit, at least 3, at most kPerProviderMaximum.
std::size_t per_provider_limit(std::size_t limit);

// What an engine call may return when asked for `limit`: at least one, at most
// kPerProviderMaximum.
std::size_t clamp_to_provider_maximum(std::size_t limit);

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

// The engines in the order the tool catalogue's engine filter names them.
std::vector<const WebProvider*> web_providers_in_catalogue_order();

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
