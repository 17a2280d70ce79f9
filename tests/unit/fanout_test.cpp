// One provider pass with fake providers: report order, limits, the engine filter,
// per-provider time-outs, the pass deadline and the budget.
#include "search/fanout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "../support/engines.hpp"
#include "providers/searx.hpp"

namespace discovery {
namespace {

using namespace std::chrono_literals;
using providers::per_provider_limit;
using providers::searx_result_cap;
using testing::engine_count;
using testing::engine_index;
using testing::engine_report_names;

// Scaled down: providers 150 ms, SearXNG 250 ms, pass 400 ms.
SearchBudget small_budget() {
  // The order provider < pool < pass < total matters: an engine reaches its own time-out before
  // the pass deadline unless a test changes the values. The limits under one second show as "0s"
  // in messages, which print whole seconds.
  SearchBudget b;
  b.total = 2s;
  b.pass = 400ms;
  b.provider = 150ms;
  b.pool = 250ms;
  b.probe = 100ms;
  b.rewrite_threshold = 300ms;
  return b;
}

SearchResult hit_from(std::string_view provider) {
  SearchResult r;
  // The URL is built from the name, so hits of different providers never share one.
  r.url = "https://" + std::string(provider) + ".example/";
  r.provider = std::string(provider);
  return r;
}

// Records every call (provider index, query, limit) and answers with one hit.
struct Recorder {
  // Guards calls, since the table's functions may run on several threads at once.
  std::mutex mutex;
  std::vector<std::tuple<std::size_t, std::string, std::size_t>> calls;

  ProviderCalls answering() {
    // Slot i belongs to entry i of web_providers(). Tests take this table and overwrite single
    // slots with slow or failing calls before the pass. The functions capture this, so the
    // Recorder must outlive the table.
    ProviderCalls table(engine_count());
    for (std::size_t i = 0; i < table.size(); ++i) {
      table[i] = [this, i](const std::string& query, std::size_t limit, const net::CancelToken&) -> ProviderOutcome {
        std::lock_guard lock(mutex);
        calls.emplace_back(i, query, limit);
        // The hit carries the report name of its own slot, which lets a test check that the
        // results in report i really came from provider i.
        return std::vector<SearchResult>{hit_from(providers::web_providers()[i]->report_name)};
      };
    }
    return table;
  }
  std::vector<std::size_t> called() {
    std::lock_guard lock(mutex);
    std::vector<std::size_t> out;
    for (auto& c : calls) out.push_back(std::get<0>(c));
    // Calls arrive in no fixed order; sorting makes the list comparable with an expected one.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Sleeps until cancelled (or 5 s), then fails; records whether it saw the cancellation.
ProviderCall hanging(std::atomic<bool>* saw_cancel = nullptr) {
  return [saw_cancel](const std::string&, std::size_t, const net::CancelToken& cancel) -> ProviderOutcome {
    // The 5 s cap ends the call even if no cancellation ever comes. It is far above the upper
    // bounds the tests put on elapsed time, so waiting for a hanging call would show as a failure.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!cancel.cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    // Stores the token's state on leaving the loop: true after a cancellation, false if the cap
    // ended the wait.
    if (saw_cancel) *saw_cancel = cancel.cancelled();
    return fail("gave up");
  };
}

TEST(ProviderLimits, HalfTheLimitBetweenThreeAndForty) {
  struct Case {
    std::size_t limit, per_provider, searx;
  };
  // The first value is half the limit, rounded down and held between 3 and 40: 13 gives 6, 1 is
  // raised to 3, and 100 gives 50, cut to 40. The SearXNG value is three times the limit, at most
  // 40: 13 gives 39, while 14 would give 42 and is cut.
  for (const Case& c : std::initializer_list<Case>{
           {1, 3, 3}, {5, 3, 15}, {7, 3, 21}, {8, 4, 24}, {13, 6, 39}, {14, 7, 40}, {20, 10, 40}, {100, 40, 40}}) {
    EXPECT_EQ(per_provider_limit(c.limit), c.per_provider) << c.limit;
    EXPECT_EQ(searx_result_cap(c.limit), c.searx) << c.limit;
  }
}

TEST(CollectProviderReports, OneReportPerEngineInRegistryOrderWithTheirLimits) {
  Recorder recorder;
  auto reports = collect_provider_reports(recorder.answering(), "rust", 5, std::nullopt, small_budget());
  const auto names = engine_report_names();
  ASSERT_EQ(reports.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Reports follow the registry and not the order of completion, so position i identifies the
    // engine.
    EXPECT_EQ(reports[i].provider, names[i]);
    EXPECT_FALSE(reports[i].error);
    ASSERT_EQ(reports[i].results.size(), 1u);
    EXPECT_EQ(reports[i].results[0].provider, names[i]);
  }
  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.calls.size(), names.size());
  // The recorded calls can be in any order, so each is judged by its stored index. With a limit of
  // 5, SearXNG is asked for 15 results and the others for 3.
  for (const auto& [index, query, limit] : recorder.calls) {
    EXPECT_EQ(query, "rust");
    EXPECT_EQ(limit, index == engine_index("searx") ? 15u : 3u) << index;
  }
}

TEST(CollectProviderReports, EngineFilterMatchesWholeFilterNamesIgnoringAsciiCase) {
  struct Case {
    // Both nullopt and an empty list mean no filter, so every engine runs.
    std::optional<std::vector<std::string>> engines;
    std::vector<std::string> called;  // report names
  };
  // Filter names are not report names: "searxng" selects searx and "news" selects news-rss, while
  // "searx" and "news-rss" select nothing. Names are neither trimmed nor matched in part, as "
  // bing" and "wiki" show. A filter in which no name matches runs no engine at all; it does not
  // fall back to all of them.
  for (const Case& c : std::initializer_list<Case>{
           {std::vector<std::string>{"DuckDuckGo"}, {"duckduckgo"}},
           {std::vector<std::string>{"searx", "news-rss", " bing", "wiki"}, {}},
           {std::vector<std::string>{"searxng", "NEWS", "ahmia"}, {"searx", "news-rss", "ahmia"}},
           {std::vector<std::string>{}, engine_report_names()},
           {std::nullopt, engine_report_names()},
       }) {
    std::vector<std::size_t> called;
    for (const auto& name : c.called) called.push_back(engine_index(name));
    std::sort(called.begin(), called.end());
    Recorder recorder;
    auto reports = collect_provider_reports(recorder.answering(), "q", 5, c.engines, small_budget());
    // Engines left out by the filter still have their report, empty, so the positions stay the
    // same whatever the filter.
    ASSERT_EQ(reports.size(), engine_count());
    EXPECT_EQ(recorder.called(), called);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const bool ran = std::find(called.begin(), called.end(), i) != called.end();
      EXPECT_EQ(reports[i].results.size(), ran ? 1u : 0u);
      EXPECT_FALSE(reports[i].error);  // filtered out is not an error
    }
  }
}

TEST(CollectProviderReports, SlowProviderTimesOutAloneAndIsCancelled) {
  Recorder recorder;
  auto table = recorder.answering();
  std::atomic<bool> saw_cancel{false};
  const std::size_t wikipedia = engine_index("wikipedia");
  const std::size_t bing = engine_index("bing-rss");
  const std::size_t ahmia = engine_index("ahmia");
  // Three ways to fail side by side: wikipedia never answers, bing-rss returns an error and ahmia
  // throws. Each must end in its own report and leave the other engines' results alone.
  table[wikipedia] = hanging(&saw_cancel);
  table[bing] = [](const std::string&, std::size_t, const net::CancelToken&) -> ProviderOutcome {
    return fail("bing-rss provider failed: HTTP 503 Service Unavailable");
  };
  table[ahmia] = [](const std::string&, std::size_t, const net::CancelToken&) -> ProviderOutcome {
    throw std::runtime_error("boom");
  };

  const auto started = std::chrono::steady_clock::now();
  auto reports = collect_provider_reports(table, "q", 5, std::nullopt, small_budget());
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_EQ(reports.size(), engine_count());
  EXPECT_EQ(reports[wikipedia].error, "wikipedia provider exceeded 0s timeout");
  EXPECT_TRUE(reports[wikipedia].results.empty());
  EXPECT_EQ(reports[bing].error, "bing-rss provider failed: HTTP 503 Service Unavailable");
  // An exception from a provider does not leave the pass; its what() text follows a fixed prefix
  // in the report.
  EXPECT_EQ(reports[ahmia].error, "provider task failed: boom");
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (i != wikipedia && i != bing && i != ahmia) EXPECT_EQ(reports[i].results.size(), 1u) << i;
  }
  // The pass has to wait out the 150 ms time-out, but must not wait for the hanging call's 5 s.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 1s);
  // The pass returns without waiting for the call it gave up on, so the flag may be set a little
  // later. The loop allows about 1 s (200 times 5 ms) for that.
  for (int i = 0; i < 200 && !saw_cancel; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(saw_cancel);  // the abandoned call's request is cancelled, not left running
}

TEST(CollectProviderReports, SearxGetsTheLongerTimeout) {
  Recorder recorder;
  auto table = recorder.answering();
  table[engine_index("searx")] = [](const std::string&, std::size_t, const net::CancelToken&) -> ProviderOutcome {
    std::this_thread::sleep_for(200ms);  // past the provider time-out, inside the SearXNG one
    return std::vector<SearchResult>{hit_from("searx:slow")};
  };
  // The contrast to the slow SearXNG call: under the same budget this engine is cut off at 150 ms,
  // while a 200 ms answer from SearXNG still counts. The message says "brave" although the report
  // name is "brave-html".
  table[engine_index("brave-html")] = hanging();
  auto reports = collect_provider_reports(table, "q", 5, std::nullopt, small_budget());
  EXPECT_EQ(reports[engine_index("searx")].results.size(), 1u);
  EXPECT_EQ(reports[engine_index("brave-html")].error, "brave provider exceeded 0s timeout");
}

TEST(CollectWithBudget, PassOverrunDropsEverythingIntoOneBrokerReport) {
  Recorder recorder;
  auto table = recorder.answering();
  std::atomic<bool> saw_cancel{false};
  // Only this engine hangs; the others answer at once, so their hits exist by the time the
  // deadline passes.
  table[engine_index("searx")] = hanging(&saw_cancel);
  SearchBudget budget = small_budget();
  budget.pass = 100ms;  // shorter than the SearXNG time-out

  const auto started = std::chrono::steady_clock::now();
  auto reports = collect_provider_reports_with_budget(started, table, "q", 5, std::nullopt, budget);
  const auto took = std::chrono::steady_clock::now() - started;

  // A single report named "broker" replaces the whole list, so callers cannot count on one report
  // per engine after an overrun.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].provider, "broker");
  EXPECT_EQ(reports[0].error, "provider pass exceeded 0s budget");
  EXPECT_TRUE(reports[0].results.empty());  // finished providers' hits are dropped too
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 2s);  // not the hanging provider's 5 s
  for (int i = 0; i < 200 && !saw_cancel; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(saw_cancel);
}

TEST(CollectWithBudget, PassDeadlineIsWhatRemainsOfTheBudget) {
  Recorder recorder;
  auto table = recorder.answering();
  table[engine_index("duckduckgo")] = hanging();
  SearchBudget budget = small_budget();
  // The engine time-outs and the pass cap are raised to 1 s, so that only the remaining 80 ms can
  // end the hanging call early.
  budget.provider = 1s;
  budget.pool = 1s;
  budget.pass = 1s;
  // 1.92 s of the 2 s budget are gone: the pass gets 80 ms.
  const auto start = std::chrono::steady_clock::now() - 1920ms;
  const auto started = std::chrono::steady_clock::now();
  auto reports = collect_provider_reports_with_budget(start, table, "q", 5, std::nullopt, budget);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].error, "provider pass exceeded 0s budget");
  // The bound lies between the 80 ms left and the 1 s cap: a pass that ignored the time already
  // spent would fail here.
  EXPECT_LT(took, 400ms);
}

TEST(CollectWithBudget, SpentBudgetContactsNobody) {
  Recorder recorder;
  // The start lies 2.1 s back against a total of 2 s, so the budget is overspent before the pass
  // begins. This has its own message, different from that of a pass cut short.
  auto reports = collect_provider_reports_with_budget(std::chrono::steady_clock::now() - 2100ms,
                                                      recorder.answering(), "q", 5, std::nullopt, small_budget());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].provider, "broker");
  EXPECT_EQ(reports[0].error, "search time budget exhausted");
  EXPECT_TRUE(recorder.called().empty());
}

TEST(PassTimeAllowed, MinOfPassCapAndRemainingWithWholeSecondsInTheMessage) {
  const SearchBudget real;  // 24 s total, 10 s per pass
  struct Case {
    std::chrono::nanoseconds elapsed;
    // nullopt means that no pass may start, which is not the same as a pass of zero length.
    std::optional<std::chrono::nanoseconds> allowed;
    const char* message;
  };
  // The allowance is the smaller of 10 s and 24 s minus the elapsed time: after 16.6 s, 7.4 s
  // remain. Messages drop the fraction and do not round, so 3.5 s reads "3s". At exactly 24 s a
  // zero allowance still comes back; one nanosecond later there is none.
  for (const Case& c : std::initializer_list<Case>{
           {0s, 10s, "provider pass exceeded 10s budget"},
           {16600ms, 7400ms, "provider pass exceeded 7s budget"},
           {20500ms, 3500ms, "provider pass exceeded 3s budget"},
           {24s, 0s, "provider pass exceeded 0s budget"},
           {24200ms, std::nullopt, nullptr},
           {24s + 1ns, std::nullopt, nullptr},
       }) {
    auto allowed = pass_time_allowed(c.elapsed, real);
    EXPECT_EQ(allowed, c.allowed) << c.elapsed.count();
    // The null messages belong to the rows without an allowance, so this check keeps them from
    // being compared.
    if (allowed) EXPECT_EQ(pass_overrun_message(*allowed), c.message);
  }
}

TEST(RunProviderSearchWithTimeout, NamesTheProviderAndTheWholeSeconds) {
  EXPECT_EQ(provider_timeout_message("ahmia", 6s), "ahmia provider exceeded 6s timeout");
  EXPECT_EQ(provider_timeout_message("searx", 8s), "searx provider exceeded 8s timeout");

  // This loop has no cap of its own and ends only because the time-out cancels the token. The hit
  // it then returns comes too late: the caller gets the time-out error and not the result.
  auto late = run_provider_search_with_timeout("news", 50ms, [](const net::CancelToken& cancel) -> ProviderOutcome {
    while (!cancel.cancelled()) std::this_thread::sleep_for(2ms);
    return std::vector<SearchResult>{hit_from("late")};
  });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "news provider exceeded 0s timeout");

  auto quick = run_provider_search_with_timeout("news", 1s, [](const net::CancelToken&) -> ProviderOutcome {
    return std::vector<SearchResult>{hit_from("quick")};
  });
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->size(), 1u);
}

TEST(AsProviderReport, ResultsOrTheTopLevelMessage) {
  // A report has either results or an error: success leaves the error unset, failure leaves the
  // results empty.
  auto ok = as_provider_report("duckduckgo", std::vector<SearchResult>{hit_from("duckduckgo")});
  EXPECT_EQ(ok.provider, "duckduckgo");
  EXPECT_EQ(ok.results.size(), 1u);
  EXPECT_FALSE(ok.error);

  auto failed = as_provider_report("bing-rss", std::unexpected(Error("outer", {"inner cause"})));
  EXPECT_TRUE(failed.results.empty());
  EXPECT_EQ(failed.error, "outer");  // no causes
}

}  // namespace
}  // namespace discovery

namespace discovery {
namespace {

// The search's own token ends a pass at once, whatever the engines' time-outs, and
// cancels every engine still running.
TEST(CollectWithBudget, CancelledSearchEndsThePassAndItsEngines) {
  std::atomic<bool> saw_cancel{false};
  ProviderCalls table(engine_count());
  // With every engine hanging, none can settle by itself; slot 0 alone tells whether the
  // cancellation reached it.
  for (auto& call : table) call = hanging();
  table[0] = hanging(&saw_cancel);
  // The second member is the progress counter; null runs the pass without progress reports.
  const PassControl control{net::CancelToken(), nullptr};
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    control.cancel.cancel();
  });
  SearchBudget budget = small_budget();
  // The total stays at 2 s, so without the cancellation the pass would run for almost 2 s and then
  // end in a broker report. A quick return with no reports therefore shows that the token ended
  // it.
  budget.provider = budget.pool = budget.pass = 5s;
  const auto started = std::chrono::steady_clock::now();
  auto reports = collect_provider_reports_with_budget(std::chrono::steady_clock::now(), table, "q", 5, std::nullopt,
                                                      budget, control);
  const auto took = std::chrono::steady_clock::now() - started;
  // The thread uses control by reference and must be joined before the test's locals are
  // destroyed; destroying a joinable std::thread would terminate the program.
  canceller.join();
  // A cancelled pass yields no report at all, not even the broker one that an overrun leaves.
  EXPECT_TRUE(reports.empty());
  EXPECT_LT(took, 2s);
  for (int i = 0; i < 200 && !saw_cancel; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(saw_cancel);
}

// Every engine that settles, in time or by its time-out, is one step, named after it.
TEST(CollectProviderReports, EachSettledEngineIsOneProgressStep) {
  Recorder recorder;
  auto table = recorder.answering();
  const std::size_t wikipedia = engine_index("wikipedia");
  table[wikipedia] = hanging();
  std::mutex mutex;
  std::vector<net::ProgressUpdate> updates;
  // The callback writes to updates by reference and takes the lock, since engines may settle on
  // different threads.
  auto counter = std::make_shared<net::ProgressCounter>([&](const net::ProgressUpdate& update) {
    std::lock_guard lock(mutex);
    updates.push_back(update);
  });
  // The reports are dropped on purpose; only the progress calls matter here.
  collect_provider_reports(table, "q", 5, std::nullopt, small_budget(), PassControl{net::CancelToken(), counter});

  std::lock_guard lock(mutex);
  ASSERT_EQ(updates.size(), engine_count());
  std::set<std::string> named;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    // Progress counts from 1 to the number of engines without gaps, in the order in which they
    // settle.
    EXPECT_EQ(updates[i].progress, i + 1);
    EXPECT_EQ(updates[i].total, engine_count());
    named.insert(updates[i].message);
  }
  const auto names = engine_report_names();
  // The order of names varies from run to run, so they are compared as a set. Together with the
  // count checked above, this proves that each engine was named exactly once.
  EXPECT_EQ(named, std::set<std::string>(names.begin(), names.end()));
  EXPECT_EQ(updates.back().message, "wikipedia");  // the one that timed out settles last
}

}  // namespace
}  // namespace discovery
