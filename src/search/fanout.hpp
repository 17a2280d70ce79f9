#pragma once
// One pass of the web search: every registered engine at once, each under its own
// time-out, the whole pass under a deadline taken from the search budget.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "net/call_control.hpp"
#include "net/cancel.hpp"
#include "net/task.hpp"
#include "providers/registry.hpp"

namespace discovery {

struct DiscoveryState;

// Every time limit of one web search. The defaults are the real ones; tests scale them
// down. Messages quote whole seconds, so scaled budgets read as 0 there.
struct SearchBudget {
  std::chrono::nanoseconds total{std::chrono::seconds(24)};     // from the broker's start
  std::chrono::nanoseconds pass{std::chrono::seconds(10)};      // cap of one pass
  std::chrono::nanoseconds provider{std::chrono::seconds(6)};   // one provider call
  std::chrono::nanoseconds pool{std::chrono::seconds(8)};       // a pooled engine's call (the SearXNG instances)
  std::chrono::nanoseconds probe{std::chrono::seconds(3)};      // the direct site probe
  // A rewrite pass starts only with at least this much budget left.
  std::chrono::nanoseconds rewrite_threshold{std::chrono::seconds(6)};
};

// One provider's outcome in one pass: results or an error, never both.
struct SearchProviderReport {
  std::vector<SearchResult> results;
  std::optional<std::string> error;
  std::string provider;  // report name, or "broker" for budget reports
};

inline constexpr std::string_view kBrokerReportName = "broker";

// The search's own token and progress for its passes: cancelling the token ends a pass at
// once (no reports), and every engine that settles is a step of the progress.
struct PassControl {
  net::CancelToken cancel;
  std::shared_ptr<net::ProgressCounter> progress;  // none when nobody listens
};

using ProviderOutcome = providers::ProviderResult;
using ProviderCall = providers::ProviderCall;
// One call per registered engine, in registry order; an empty call does not run.
using ProviderCalls = std::vector<ProviderCall>;

// The real engines bound for one search: the state's settings and transport, the one
// SearXNG instance the caller named (if any) and the Tor preference.
// Work an engine starts that may outlive its own time-out still ends with `search`.
ProviderCalls make_web_provider_calls(const DiscoveryState& state, const std::optional<std::string>& endpoint,
                                      bool use_tor, const net::CancelToken& search = {});

// The time-out an engine's calls get from the budget.
std::chrono::nanoseconds provider_timeout(const providers::WebProvider& engine, const SearchBudget& budget);

// Runs `call` on its own thread until it ends or `timeout` passes; then it is abandoned
// (its token cancelled) and the outcome is "<name> provider exceeded <N>s timeout".
ProviderOutcome run_provider_search_with_timeout(std::string_view timeout_name, std::chrono::nanoseconds timeout,
                                                 std::function<ProviderOutcome(const net::CancelToken&)> call);

// "<name> provider exceeded <N>s timeout", N in whole seconds.
std::string provider_timeout_message(std::string_view timeout_name, std::chrono::nanoseconds timeout);

SearchProviderReport as_provider_report(std::string_view report_name, ProviderOutcome outcome);

// Whether the engine filter lets the provider with this filter name run.
bool engine_filter_selects(const std::optional<std::vector<std::string>>& engines, std::string_view filter_name);

// One report per registered engine in registry order, filtered-out engines with neither
// results nor error; no deadline besides the engines' own time-outs.
std::vector<SearchProviderReport> collect_provider_reports(const ProviderCalls& calls, const std::string& query,
                                                           std::size_t limit,
                                                           const std::optional<std::vector<std::string>>& engines,
                                                           const SearchBudget& budget,
                                                           const PassControl& control = {});

// How long a pass started `elapsed` after the search began may take: min(pass cap,
// what is left); nothing once more than the whole budget has elapsed.
std::optional<std::chrono::nanoseconds> pass_time_allowed(std::chrono::nanoseconds elapsed, const SearchBudget& budget);
// "provider pass exceeded <S>s budget", S the whole seconds of the pass's allowance.
std::string pass_overrun_message(std::chrono::nanoseconds allowed);

// One pass inside the search budget that started at `start`: a report per engine, or a
// single "broker" report when the budget is spent ("search time budget exhausted") or
// the pass overran its deadline ("provider pass exceeded <S>s budget"). A cancelled pass
// gives nothing; its caller sees the token.
std::vector<SearchProviderReport> collect_provider_reports_with_budget(
    net::Clock::time_point start, const ProviderCalls& calls, const std::string& query, std::size_t limit,
    const std::optional<std::vector<std::string>>& engines, const SearchBudget& budget,
    const PassControl& control = {});

}  // namespace discovery
