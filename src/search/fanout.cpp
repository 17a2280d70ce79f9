#include "search/fanout.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "common/text.hpp"
#include "state.hpp"

namespace discovery {
namespace {

constexpr std::string_view kBudgetExhausted = "search time budget exhausted";

long long whole_seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// A provider call on its own thread; an exception becomes its error.
net::Task<ProviderOutcome> start_provider(std::function<ProviderOutcome(const net::CancelToken&)> call) {
  return net::Task<ProviderOutcome>([call = std::move(call)](const net::CancelToken& cancel) -> ProviderOutcome {
    try {
      return call(cancel);
    } catch (const std::exception& error) {
      return fail(std::string("provider task failed: ") + error.what());
    } catch (...) {
      return fail("provider task failed");
    }
  });
}

struct Running {
  std::size_t index;
  net::Task<ProviderOutcome> task;
  net::Clock::time_point deadline;  // the provider's own time-out
};

// The pass proper. A provider ends at its finish or its own deadline, whichever is
// first; if that is later than the pass deadline the pass has overrun (a provider whose
// own deadline coincides with the pass deadline ends by its time-out, not the pass's).
std::optional<std::vector<SearchProviderReport>> run_pass(const ProviderCalls& calls, const std::string& query,
                                                          std::size_t limit,
                                                          const std::optional<std::vector<std::string>>& engines,
                                                          const SearchBudget& budget,
                                                          net::Clock::time_point pass_start,
                                                          net::Clock::time_point pass_deadline) {
  const auto registry = providers::web_providers();
  std::vector<SearchProviderReport> reports(registry.size());
  std::vector<Running> running;
  running.reserve(registry.size());
  for (std::size_t i = 0; i < registry.size(); ++i) {
    const providers::WebProvider& engine = *registry[i];
    reports[i].provider = std::string(engine.report_name);
    if (!engine_filter_selects(engines, engine.filter_name) || i >= calls.size() || !calls[i]) continue;
    const std::size_t call_limit = engine.call_limit(limit);
    try {
      running.push_back(Running{i,
                                start_provider([call = calls[i], query, call_limit](const net::CancelToken& cancel) {
                                  return call(query, call_limit, cancel);
                                }),
                                pass_start + provider_timeout(engine, budget)});
    } catch (const std::exception& error) {  // no thread could be started
      reports[i].error = std::string("provider task failed: ") + error.what();
    }
  }

  // Earliest deadline first, so that each provider is cancelled at its own deadline.
  std::stable_sort(running.begin(), running.end(),
                   [](const Running& a, const Running& b) { return a.deadline < b.deadline; });
  for (auto& run : running) {
    const auto wait_deadline = std::min(run.deadline, pass_deadline);
    // An outcome counts only if it was there by the deadline, even when this wait began later.
    if (auto outcome = run.task.wait_until(wait_deadline)) {
      reports[run.index] = as_provider_report(registry[run.index]->report_name, std::move(*outcome));
      continue;
    }
    if (run.deadline <= pass_deadline) {
      const providers::WebProvider& engine = *registry[run.index];
      reports[run.index] = as_provider_report(
          engine.report_name, fail(provider_timeout_message(engine.timeout_name, provider_timeout(engine, budget))));
      continue;
    }
    // The pass overran: abandon everything still running, drop what already came back.
    for (auto& other : running) other.task.cancel();
    return std::nullopt;
  }
  return reports;
}

SearchProviderReport broker_report(std::string message) {
  return SearchProviderReport{{}, std::move(message), std::string(kBrokerReportName)};
}

}  // namespace

std::chrono::nanoseconds provider_timeout(const providers::WebProvider& engine, const SearchBudget& budget) {
  return engine.timeout == providers::ProviderTimeout::Pool ? budget.pool : budget.provider;
}

std::string provider_timeout_message(std::string_view timeout_name, std::chrono::nanoseconds timeout) {
  return std::string(timeout_name) + " provider exceeded " + std::to_string(whole_seconds(timeout)) + "s timeout";
}

ProviderOutcome run_provider_search_with_timeout(std::string_view timeout_name, std::chrono::nanoseconds timeout,
                                                 std::function<ProviderOutcome(const net::CancelToken&)> call) {
  const auto deadline = net::Clock::now() + timeout;
  try {
    auto task = start_provider(std::move(call));
    if (auto outcome = task.wait_until(deadline)) return std::move(*outcome);
  } catch (const std::exception& error) {
    return fail(std::string("provider task failed: ") + error.what());
  }
  return fail(provider_timeout_message(timeout_name, timeout));
}

SearchProviderReport as_provider_report(std::string_view report_name, ProviderOutcome outcome) {
  SearchProviderReport report;
  report.provider = std::string(report_name);
  if (outcome) {
    report.results = std::move(*outcome);
  } else {
    report.error = std::move(outcome.error().message);
  }
  return report;
}

bool has_provider(const std::set<std::string>& names, std::string_view name) {
  if (names.empty()) return false;
  if (names.contains(std::string(name))) return true;
  return names.contains(to_lower_unicode(name));
}

bool engine_filter_selects(const std::optional<std::vector<std::string>>& engines, std::string_view filter_name) {
  if (!engines || engines->empty()) return true;
  return std::any_of(engines->begin(), engines->end(),
                     [&](const std::string& entry) { return equals_ignore_ascii_case(entry, filter_name); });
}

std::vector<SearchProviderReport> collect_provider_reports(const ProviderCalls& calls, const std::string& query,
                                                           std::size_t limit,
                                                           const std::optional<std::vector<std::string>>& engines,
                                                           const SearchBudget& budget) {
  // A pass deadline no earlier than every provider's own: only the time-outs decide.
  const auto start = net::Clock::now();
  auto reports = run_pass(calls, query, limit, engines, budget, start, start + std::max(budget.provider, budget.pool));
  return reports ? std::move(*reports) : std::vector<SearchProviderReport>{};
}

std::optional<std::chrono::nanoseconds> pass_time_allowed(std::chrono::nanoseconds elapsed, const SearchBudget& budget) {
  if (elapsed > budget.total) return std::nullopt;
  return std::min<std::chrono::nanoseconds>(budget.total - elapsed, budget.pass);
}

std::string pass_overrun_message(std::chrono::nanoseconds allowed) {
  return "provider pass exceeded " + std::to_string(whole_seconds(allowed)) + "s budget";
}

std::vector<SearchProviderReport> collect_provider_reports_with_budget(
    net::Clock::time_point start, const ProviderCalls& calls, const std::string& query, std::size_t limit,
    const std::optional<std::vector<std::string>>& engines, const SearchBudget& budget) {
  const auto now = net::Clock::now();
  const auto allowed = pass_time_allowed(now - start, budget);
  if (!allowed) return {broker_report(std::string(kBudgetExhausted))};
  auto reports = run_pass(calls, query, limit, engines, budget, now, now + *allowed);
  if (!reports) return {broker_report(pass_overrun_message(*allowed))};
  return std::move(*reports);
}

ProviderCalls make_web_provider_calls(const DiscoveryState& state, const std::optional<std::string>& endpoint,
                                      bool use_tor) {
  // Engine threads may outlive this search (abandoned calls run to their end), so each
  // call owns what it reads: copies of the settings, and clients, which are cheap shared handles.
  const providers::SearchContext context{std::make_shared<const Settings>(state.settings),
                                         std::make_shared<const TransportLayer>(state.transport), endpoint, use_tor};
  ProviderCalls calls;
  for (const providers::WebProvider* engine : providers::web_providers()) calls.push_back(engine->bind(context));
  return calls;
}

}  // namespace discovery
