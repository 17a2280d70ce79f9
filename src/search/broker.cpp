/*
 * Runs a web search as a chain of fallbacks: the query as given, a relaxed rewrite, a topic
 * rewrite, then a direct probe of likely sites. The first stage that yields anything ends the
 * chain. All stages measure time from one start point against the same total budget, and
 * cancellation is checked after each. Reports of fruitless passes accumulate, so that the final
 * error can name what went wrong. broker_web_search supplies the real engines and probe;
 * run_web_search takes both as dependencies.
 */
#include "search/broker.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "common/text.hpp"
#include "net/task.hpp"
#include "search/direct_probe.hpp"
#include "search/fanout.hpp"
#include "search/ranking.hpp"
#include "search/rewrite.hpp"
#include "search/web_search.hpp"
#include "state.hpp"

namespace discovery {
namespace {

using SearchOutcome = Result<std::vector<SearchResult>>;

constexpr std::string_view kNoTimeForRelaxed = "search time budget exhausted before relaxed retry";
constexpr std::string_view kNoTimeForTopic = "search time budget exhausted before topic retry";

// Moves the results out but leaves provider names and errors in place, because the final failure
// message still reads them.
std::vector<SearchResult> merged_results(std::vector<SearchProviderReport>& reports) {
  std::vector<SearchResult> merged;
  for (auto& report : reports) {
    for (auto& result : report.results) merged.push_back(std::move(result));
  }
  return merged;
}

// The probe under its deadline; nothing on error, time-out or no pages.
std::vector<SearchResult> probe_within(const ProbeCall& probe, const std::string& query, std::size_t limit,
                                       std::chrono::nanoseconds limit_time, const net::CancelToken& search) {
  if (!probe) return {};
  try {
    // The probe, query and limit are captured by value, so the task does not rely on references
    // into the caller's frame.
    net::Task<SearchOutcome> task(
        [probe, query, limit](const net::CancelToken& cancel) -> SearchOutcome {
          try {
            return probe(query, limit, cancel);
          } catch (const std::exception& error) {
            return fail(error.what());
          }
        },
        search.linked());
    auto outcome = task.wait_for(limit_time);
    // The outer layer is empty when time ran out, the inner one when the probe failed; results are
    // taken only if both hold a value.
    if (outcome && *outcome) return std::move(**outcome);
  } catch (const std::exception&) {  // no thread could be started
  }
  return {};
}

}  // namespace

SearchOutcome run_web_search(const WebSearchDeps& deps, std::string_view query_view, std::size_t max_results,
                             const std::optional<std::vector<std::string>>& engines, const net::CallControl& control) {
  const std::size_t limit = std::clamp(max_results, kMinSearchResults, kMaxSearchResults);
  const std::string query(query_view);
  const auto& budget = deps.budget;
  const auto start = net::Clock::now();
  // One counter serves all passes, so progress continues across retries. It is null when the
  // caller gave no progress callback.
  const PassControl pass{control.cancel, control.progress ? net::ProgressCounter::for_call(control) : nullptr};
  const auto cancelled = [&] { return control.cancel.cancelled(); };

  auto reports = collect_provider_reports_with_budget(start, deps.providers, query, limit, engines, budget, pass);
  // Must come before the results are judged: a cancelled pass returns no reports, which would
  // otherwise look like an empty search and start a retry.
  if (cancelled()) return fail(std::string(kSearchCancelled));
  {
    auto ranked = rank_and_dedup(merged_results(reports), limit, query);
    if (!ranked.empty()) return ranked;
  }

  // A rewritten pass needs enough budget left to be worth starting.
  auto retry = [&](const std::optional<std::string>& rewritten, std::string_view exhausted_message)
      -> std::optional<std::vector<SearchResult>> {
    // An unchanged rewrite would only repeat the pass that has just found nothing.
    if (!rewritten || *rewritten == query) return std::nullopt;
    const auto elapsed = net::Clock::now() - start;
    std::vector<SearchProviderReport> outcome;
    // With a total of 24 s and 20 s elapsed, 4 s remain, and the pass starts only if the threshold
    // is no more than that.
    if (elapsed > budget.total || budget.total - elapsed < budget.rewrite_threshold) {
      // Recorded as a report of the broker itself, so the skipped retry shows up in the final
      // error.
      outcome.push_back({{}, std::string(exhausted_message), std::string(kBrokerReportName)});
    } else {
      outcome = collect_provider_reports_with_budget(start, deps.providers, *rewritten, limit, engines, budget, pass);
    }
    if (cancelled()) return std::nullopt;
    // Ranks against the rewritten text, since that is what the engines were asked.
    auto ranked = rank_and_dedup(merged_results(outcome), limit, *rewritten);
    if (!ranked.empty()) return ranked;
    for (auto& report : outcome) reports.push_back(std::move(report));
    return std::nullopt;
  };

  if (auto found = retry(relax_search_query(query), kNoTimeForRelaxed)) {
    return std::move(*found);
  }
  // An empty retry can mean either no results or cancellation, so the two are told apart here.
  if (cancelled()) return fail(std::string(kSearchCancelled));
  if (auto found = retry(topic_focus_query(query), kNoTimeForTopic)) {
    return std::move(*found);
  }
  if (cancelled()) return fail(std::string(kSearchCancelled));

  const auto elapsed = net::Clock::now() - start;
  if (elapsed <= budget.total) {
    // The probe gets its own allowance or what is left of the total, whichever is shorter: at 22 s
    // of 24 s, at most 2 s.
    const auto probe_time = std::min<std::chrono::nanoseconds>(budget.probe, budget.total - elapsed);
    auto probed = probe_within(deps.probe, query, limit, probe_time, control.cancel);
    if (cancelled()) return fail(std::string(kSearchCancelled));
    if (!probed.empty()) return probed;
  }

  std::vector<std::string> failures;
  for (const auto& report : reports) {
    if (report.error) failures.push_back(report.provider + ": " + *report.error);
  }
  // A single failed provider selects this message, even if others answered with empty lists. A
  // provider that failed in several passes is listed once for each.
  if (!failures.empty()) {
    return fail("multi-engine search failed for query '" + query + "': " + join(failures, " | "));
  }
  return fail("multi-engine search returned no results for query '" + query +
              "'; providers returned empty sets");
}

SearchOutcome broker_web_search(const DiscoveryState& state, std::string_view query, std::size_t max_results,
                                const std::optional<std::string>& endpoint,
                                const std::optional<std::vector<std::string>>& engines, bool use_tor,
                                const net::CallControl& control) {
  WebSearchDeps deps;
  deps.providers = make_web_provider_calls(state, endpoint, use_tor, control.cancel);
  ProbeOptions probe_options;
  probe_options.url_template = state.settings.direct_probe;
  // Holds its own copy of the options, so it does not refer back to this function's locals or to
  // the state.
  deps.probe = [probe_options](const std::string& query, std::size_t limit, const net::CancelToken& cancel) {
    return direct_domain_probe(query, limit, cancel, probe_options);
  };
  return run_web_search(deps, query, max_results, engines, control);
}

}  // namespace discovery
