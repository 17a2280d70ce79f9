#include "search/fanout.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/text.hpp"
#include "html/html.hpp"
#include "net/deadlines.hpp"
#include "state.hpp"

namespace discovery {
namespace {

constexpr std::string_view kBudgetExhausted = "search time budget exhausted";

long long whole_seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// Most engines answer with HTML pages. The parser library is loaded while their requests
// are out rather than by the first page to arrive, which every other page would wait for.
// Not at once: while a library loads no thread can be started, and engines start threads
// of their own (news regions, pool members) just after the pass starts. When pages come
// back sooner than that, the first one loads the library, as it would without this. Once
// per process: the library stays loaded.
constexpr auto kPreloadAfter = std::chrono::milliseconds(10);

void preload_page_parser() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread([] {
        std::this_thread::sleep_for(kPreloadAfter);
        html::preload();
      }).detach();
    } catch (const std::system_error&) {  // no thread to spare: the first page loads it
    }
  });
}

// The pass proper: every selected engine at once, each ending at its finish or its own
// deadline, whichever is first. Nothing when the pass deadline came first (an engine whose
// own deadline coincides with the pass deadline ends by its time-out, not the pass's).
std::optional<std::vector<SearchProviderReport>> run_pass(const ProviderCalls& calls, const std::string& query,
                                                          std::size_t limit,
                                                          const std::optional<std::vector<std::string>>& engines,
                                                          const SearchBudget& budget,
                                                          net::Clock::time_point pass_start,
                                                          net::Clock::time_point pass_deadline,
                                                          const PassControl& control) {
  const auto registry = providers::web_providers();
  std::vector<SearchProviderReport> reports(registry.size());
  std::vector<net::DeadlineJob<std::vector<SearchResult>>> jobs;
  std::vector<std::size_t> engine_of_job;
  for (std::size_t i = 0; i < registry.size(); ++i) {
    const providers::WebProvider& engine = *registry[i];
    reports[i].provider = std::string(engine.report_name);
    if (!engine_filter_selects(engines, engine.filter_name) || i >= calls.size() || !calls[i]) continue;
    const std::size_t call_limit = engine.call_limit(limit);
    const auto timeout = provider_timeout(engine, budget);
    jobs.push_back({[call = calls[i], query, call_limit](const net::CancelToken& cancel) {
                      return call(query, call_limit, cancel);
                    },
                    pass_start + timeout, provider_timeout_message(engine.timeout_name, timeout)});
    engine_of_job.push_back(i);
  }
  net::DeadlineRun run{.cap = pass_deadline, .started = preload_page_parser, .cancel = control.cancel};
  if (control.progress) {
    control.progress->expect(jobs.size());
    std::vector<std::string> names;
    for (std::size_t i : engine_of_job) names.emplace_back(registry[i]->report_name);
    run.settled = [progress = control.progress, names = std::move(names)](std::size_t job) {
      progress->step(names[job]);
    };
  }
  auto outcomes = net::run_by_deadlines(std::move(jobs), std::move(run));
  if (!outcomes) return std::nullopt;
  for (std::size_t job = 0; job < outcomes->size(); ++job) {
    const std::size_t i = engine_of_job[job];
    reports[i] = as_provider_report(registry[i]->report_name, std::move((*outcomes)[job]));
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
  return net::exceeded_timeout_message(std::string(timeout_name) + " provider", timeout);
}

ProviderOutcome run_provider_search_with_timeout(std::string_view timeout_name, std::chrono::nanoseconds timeout,
                                                 std::function<ProviderOutcome(const net::CancelToken&)> call) {
  std::vector<net::DeadlineJob<std::vector<SearchResult>>> job;
  job.push_back({std::move(call), net::deadline_after(timeout), provider_timeout_message(timeout_name, timeout)});
  return std::move(net::run_by_deadlines(std::move(job))->front());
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

bool engine_filter_selects(const std::optional<std::vector<std::string>>& engines, std::string_view filter_name) {
  if (!engines || engines->empty()) return true;
  return std::any_of(engines->begin(), engines->end(),
                     [&](const std::string& entry) { return equals_ignore_ascii_case(entry, filter_name); });
}

std::vector<SearchProviderReport> collect_provider_reports(const ProviderCalls& calls, const std::string& query,
                                                           std::size_t limit,
                                                           const std::optional<std::vector<std::string>>& engines,
                                                           const SearchBudget& budget, const PassControl& control) {
  // A pass deadline no earlier than every provider's own: only the time-outs decide.
  const auto start = net::Clock::now();
  auto reports =
      run_pass(calls, query, limit, engines, budget, start, start + std::max(budget.provider, budget.pool), control);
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
    const std::optional<std::vector<std::string>>& engines, const SearchBudget& budget,
    const PassControl& control) {
  const auto now = net::Clock::now();
  const auto allowed = pass_time_allowed(now - start, budget);
  if (!allowed) return {broker_report(std::string(kBudgetExhausted))};
  auto reports = run_pass(calls, query, limit, engines, budget, now, now + *allowed, control);
  if (control.cancel.cancelled()) return {};
  if (!reports) return {broker_report(pass_overrun_message(*allowed))};
  return std::move(*reports);
}

ProviderCalls make_web_provider_calls(const DiscoveryState& state, const std::optional<std::string>& endpoint,
                                      bool use_tor, const net::CancelToken& search) {
  // Engine threads may outlive this search (abandoned calls run to their end), so each
  // call owns what it reads: copies of the settings, and clients, which are cheap shared handles.
  const providers::SearchContext context{std::make_shared<const Settings>(state.settings),
                                         std::make_shared<const TransportLayer>(state.transport), endpoint, use_tor,
                                         search};
  ProviderCalls calls;
  for (const providers::WebProvider* engine : providers::web_providers()) calls.push_back(engine->bind(context));
  return calls;
}

}  // namespace discovery
