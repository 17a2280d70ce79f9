#pragma once
// A live health check of every outside service: one small real query to each, all at
// once, each under the time-out its search gives it and the whole probe under a cap.
// Each answer goes through the provider's own parser, so "ok" means results were found.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/cancel.hpp"
#include "net/http.hpp"
#include "providers/registry.hpp"

namespace discovery {

struct DiscoveryState;

inline constexpr std::string_view kDefaultProbeQuery = "test";
inline constexpr std::chrono::milliseconds kProbeCap{20'000};

using providers::ProbeOutcome;

// One service to try. `run` does the request and parses the answer; it must honour the
// token, which is cancelled when the target's time-out or the probe's cap passes.
struct ProbeTarget {
  std::string kind;     // group in the report: "web", "searxng", "doh", "torrent"
  std::string service;  // "duckduckgo-lite", "google-news:IT", "1337x", ...
  std::string address;  // the URL asked
  std::string route;    // "clearnet", "tor", "clearnet-doh", "proxy"
  std::chrono::milliseconds timeout{6000};
  std::function<ProbeOutcome(const net::CancelToken&)> run;
};

struct ProbeRow {
  std::string kind;
  std::string service;
  std::string address;
  std::string route;
  ProbeOutcome outcome;
  std::uint64_t millis = 0;
};

// Runs every target at once; a target that has not answered by its own time-out, or by
// `cap` for the whole probe, is a timeout. Rows come back in the targets' order.
std::vector<ProbeRow> run_probe(std::vector<ProbeTarget> targets, std::chrono::milliseconds cap = kProbeCap);

// Turns a page or API answer into an outcome: rate-limit statuses and challenge pages are
// "blocked", other failing statuses "http <status>", and a page is "ok" only when `count`
// finds results in it.
using ResultCounter = std::function<std::size_t(std::string_view body)>;
ProbeOutcome probe_http(const net::HttpClient& client, net::Request request, const ResultCounter& count);
// The same with a client built from `config` (a failure to build it is an error outcome).
ProbeOutcome probe_http(const net::ClientConfig& config, net::Request request, const ResultCounter& count);

// Every outside service the program uses, built from the state's settings and catalogue.
std::vector<ProbeTarget> probe_targets(const DiscoveryState& state, std::string_view query);

// An aligned table grouped by kind, then "34 ok, 3 blocked, 5 failed of 42".
std::string render_probe_text(const std::vector<ProbeRow>& rows);
// An array of {"kind", "service", "address", "route", "outcome", "results", "time_ms"};
// "results" only for ok rows.
std::string render_probe_json(const std::vector<ProbeRow>& rows);

}  // namespace discovery
