// The broker's algorithm with fake providers and probe under a scaled-down budget: the
// limit clamp, the retries and when they are skipped, the probe, and both failure texts.
#include "search/web_search.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "../support/engines.hpp"

namespace discovery {
namespace {

using namespace std::chrono_literals;
using testing::engine_count;
using testing::engine_index;

// Leaves the score unset, so a score on a returned result shows that the search ranked it, and a
// missing one that it passed through unscored.
SearchResult hit(std::string url, std::string title, std::string provider = "duckduckgo") {
  SearchResult r;
  r.url = std::move(url);
  r.title = std::move(title);
  r.provider = std::move(provider);
  r.engine = "fake";
  return r;
}

// What the fakes record and answer. Shared with their calls: a call the search abandoned
// may still run after its test has ended.
struct Record {
  // Guards the two call lists only. The answer functions are read without it, so a test must set
  // them before it starts the search and leave them alone afterwards.
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::string>> provider_calls;  // (index, query)
  std::vector<std::string> probe_queries;
  // The default is a success with no hits, not a failure. It adds nothing to the error reports, so
  // a test that sets no answer gets the "empty sets" text.
  std::function<ProviderOutcome(std::size_t index, const std::string& query, const net::CancelToken&)> answer =
      [](std::size_t, const std::string&, const net::CancelToken&) -> ProviderOutcome {
    return std::vector<SearchResult>{};
  };
  std::function<Result<std::vector<SearchResult>>(const std::string&)> probe_answer =
      [](const std::string&) -> Result<std::vector<SearchResult>> { return std::vector<SearchResult>{}; };
};

// Fakes whose answers depend on the query; every call is recorded.
struct World {
  // Must stay the first member: the references below bind to fields of this Record, and members
  // are initialised in declaration order. Pointing it at another Record later would leave those
  // references on the old one.
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::mutex& mutex = record->mutex;
  std::vector<std::pair<std::size_t, std::string>>& provider_calls = record->provider_calls;
  std::vector<std::string>& probe_queries = record->probe_queries;
  decltype(Record::answer)& answer = record->answer;
  decltype(Record::probe_answer)& probe_answer = record->probe_answer;
  SearchBudget budget;

  // The limits are nested so that each can be told apart: the 300 ms provider limit and the 400 ms
  // pool limit both expire before the 500 ms pass limit. A pass in which every engine hangs
  // therefore ends at 400 ms with one time-out per engine, unless the remaining total is shorter.
  World() {
    budget.total = 2s;
    budget.pass = 500ms;
    budget.provider = 300ms;
    budget.pool = 400ms;
    budget.probe = 150ms;
    budget.rewrite_threshold = 300ms;
  }

  // Copies the budget, so a test has to change it before this call. The answers are looked up
  // through the shared record at the moment of each call instead.
  WebSearchDeps deps() {
    WebSearchDeps d;
    d.providers.resize(engine_count());
    for (std::size_t i = 0; i < d.providers.size(); ++i) {
      // Captures the shared pointer by value and not the World, which lives on the test's stack
      // and may be gone when an abandoned call resumes. The index i ties the fake to the engine at
      // the same place in web_providers().
      d.providers[i] = [record = record, i](const std::string& query, std::size_t, const net::CancelToken& cancel) {
        {
          // Released before the answer runs. Held any longer, one hanging answer would stop the
          // other engines from recording their calls and would block queries_of().
          std::lock_guard lock(record->mutex);
          record->provider_calls.emplace_back(i, query);
        }
        return record->answer(i, query, cancel);
      };
    }
    // Drops the cancel token, so a slow probe answer cannot be interrupted and the search has to
    // stop waiting for it by itself.
    d.probe = [record = record](const std::string& query, std::size_t, const net::CancelToken&) {
      {
        std::lock_guard lock(record->mutex);
        record->probe_queries.push_back(query);
      }
      return record->probe_answer(query);
    };
    d.budget = budget;
    return d;
  }

  // Queries come in the order they were recorded, which for one engine is the order of the passes.
  // The lock is needed even after the search has returned, since abandoned calls may still be
  // running.
  std::vector<std::string> queries_of(std::size_t index) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [i, q] : provider_calls) {
      if (i == index) out.push_back(q);
    }
    return out;
  }
};

// Polls the token every 2 ms. The 5 s cap lets the thread end even if nobody cancels it, and it
// lies far above every budget used here, so a search that waited for it would miss the tests' time
// checks.
ProviderOutcome hang_until_cancelled(const net::CancelToken& cancel) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!cancel.cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  return fail("gave up");
}

std::string report_name(std::size_t index) { return std::string(providers::web_providers()[index]->report_name); }

// The report text of one pass in which every engine timed out, in web_providers() order. The
// limits are below one second (300 and 400 ms), which the expected message shows as "0s".
std::string all_timed_out() {
  std::string text;
  for (const providers::WebProvider* engine : providers::web_providers()) {
    if (!text.empty()) text += " | ";
    text += std::string(engine->report_name) + ": " + std::string(engine->timeout_name) +
            " provider exceeded 0s timeout";
  }
  return text;
}

TEST(WebSearch, FirstPassHitsAreRankedAndClamped) {
  struct Case {
    // The limit is clamped to 1 to 20: a request for 0 still returns 1 result, 3 stays 3, and 100
    // is cut to 20.
    std::size_t requested, returned;
  };
  for (const Case& c : std::initializer_list<Case>{{0, 1}, {3, 3}, {100, 20}}) {
    World world;
    world.answer = [](std::size_t index, const std::string&, const net::CancelToken&) -> ProviderOutcome {
      std::vector<SearchResult> hits;
      for (int n = 0; n < 6; ++n) {
        // Each hit has its own host, such as p0-0.example and p0-1.example, so none is a duplicate
        // of another. The title contains the query word, which keeps the hits from being filtered
        // out as irrelevant.
        hits.push_back(hit("https://p" + std::to_string(index) + "-" + std::to_string(n) + ".example/", "rust page",
                           index == engine_index("searx") ? "searx:s" : "duckduckgo"));
      }
      return hits;
    };
    auto results = run_web_search(world.deps(), "rust", c.requested, std::nullopt);
    ASSERT_TRUE(results) << results.error().message;
    EXPECT_EQ(results->size(), c.returned) << c.requested;
    EXPECT_EQ((*results)[0].provider, "searx:s");  // the heaviest weight first
    EXPECT_TRUE((*results)[0].score.has_value());
    EXPECT_TRUE(world.probe_queries.empty());
  }
}

TEST(WebSearch, IrrelevantFirstPassLeadsToTheRelaxedQuery) {
  World world;
  world.answer = [](std::size_t index, const std::string& query, const net::CancelToken&) -> ProviderOutcome {
    // The other engines fail, so the outcome depends on this one engine's hits alone.
    if (index != engine_index("duckduckgo")) return fail("nothing");
    if (query == "notizie guerra gaza") return std::vector<SearchResult>{hit("https://n.example/", "Gaza guerra")};
    return std::vector<SearchResult>{hit("https://off.example/", "unrelated")};  // filtered out
  };
  auto results = run_web_search(world.deps(), "cerca notizie sulla guerra a Gaza con analisi breve", 5, std::nullopt);
  ASSERT_TRUE(results) << results.error().message;
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].url, "https://n.example/");
  // Exactly two calls: once the relaxed query has found a hit, no topic pass follows.
  EXPECT_EQ(world.queries_of(engine_index("duckduckgo")),
            (std::vector<std::string>{"cerca notizie sulla guerra a Gaza con analisi breve", "notizie guerra gaza"}));
}

// A search cancelled during its first pass ends there: no rewritten pass, no probe.
TEST(WebSearch, CancelledSearchStopsWhereItIs) {
  World world;
  // Shared and atomic because the engine calls count themselves from their own threads, possibly
  // after the search has returned.
  auto ended = std::make_shared<std::atomic<std::size_t>>(0);
  world.answer = [ended](std::size_t, const std::string&, const net::CancelToken& cancel) -> ProviderOutcome {
    auto outcome = hang_until_cancelled(cancel);
    ++*ended;
    return outcome;
  };
  const net::CallControl control{net::CancelToken(), {}};
  std::thread canceller([&] {
    // Long enough for the first pass to be under way, yet far below the 300 ms provider limit, so
    // that the cancellation and not a time-out ends the pass.
    std::this_thread::sleep_for(30ms);
    control.cancel.cancel();
  });
  auto results = run_web_search(world.deps(), "cerca notizie sulla guerra a Gaza con analisi breve", 5, std::nullopt,
                                control);
  // Joined before the first ASSERT, which returns from the test on failure: destroying a joinable
  // std::thread would terminate the whole test program.
  canceller.join();
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message, "search cancelled");
  EXPECT_EQ(world.queries_of(engine_index("duckduckgo")),
            std::vector<std::string>{"cerca notizie sulla guerra a Gaza con analisi breve"});
  // The engines' calls were cancelled with it.
  for (int i = 0; i < 1000 && *ended < engine_count(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(*ended, engine_count());
  // Not recursive, so queries_of() must not be called from here to the end of the test.
  std::lock_guard lock(world.mutex);
  EXPECT_TRUE(world.probe_queries.empty());
}

TEST(WebSearch, OneWordQuerySkipsTheRelaxedRetryAndTriesTopicThenProbe) {
  World world;
  world.answer = [](std::size_t index, const std::string&, const net::CancelToken&) -> ProviderOutcome {
    // The engine's name is already in this text and the broker puts it in front again, which is
    // why the expected message below contains it twice per report.
    return fail(report_name(index) + " provider returned no results");
  };
  auto results = run_web_search(world.deps(), "Hello", 5, std::nullopt);
  ASSERT_FALSE(results);
  // The topic query differs from the caller's only in its case, and that is enough for a second
  // pass. The probe gets the caller's spelling.
  EXPECT_EQ(world.queries_of(engine_index("searx")), (std::vector<std::string>{"Hello", "hello"}));
  EXPECT_EQ(world.probe_queries, std::vector<std::string>{"Hello"});
  // Every provider twice (two passes), in report order, each with its name.
  std::string expected = "multi-engine search failed for query 'Hello': ";
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < engine_count(); ++i) {
      // A separator goes before every report except the very first, where pass and i are both 0,
      // so the two passes join into one unbroken list.
      if (pass + i > 0) expected += " | ";
      expected += report_name(i) + ": " + report_name(i) + " provider returned no results";
    }
  }
  EXPECT_EQ(results.error().message, expected);
}

TEST(WebSearch, TopicRetryUsesTheCallersQueryNotTheRelaxedOne) {
  World world;
  world.answer = [](std::size_t, const std::string& query, const net::CancelToken&) -> ProviderOutcome {
    if (query == "war the") return std::vector<SearchResult>{hit("https://w.example/", "the war")};
    return std::vector<SearchResult>{};
  };
  // "the war": relaxed is "the war" again (skipped), topic "war the".
  auto results = run_web_search(world.deps(), "the war", 5, std::nullopt);
  ASSERT_TRUE(results);
  EXPECT_EQ(world.queries_of(engine_index("wikipedia")), (std::vector<std::string>{"the war", "war the"}));
}

TEST(WebSearch, ProbeHitsAreReturnedUnchanged) {
  World world;
  world.probe_answer = [](const std::string&) -> Result<std::vector<SearchResult>> {
    SearchResult r = hit("https://rust.com", "rust", "direct-probe");
    r.engine = "direct-domain-probe";
    // Two identical hits with the same URL: a result of size 2 shows that the probe's answer skips
    // the merging of duplicates.
    return std::vector<SearchResult>{r, r};  // not de-duplicated, not scored
  };
  auto results = run_web_search(world.deps(), "rust", 5, std::nullopt);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  EXPECT_FALSE((*results)[0].score);
}

TEST(WebSearch, NoErrorsAnywhereGivesTheEmptySetsMessage) {
  World world;
  world.probe_answer = [](const std::string&) -> Result<std::vector<SearchResult>> {
    return fail("probe client failed");  // a probe error adds no report
  };
  // A filter naming no web provider: nothing runs, nothing fails; the probe still runs.
  auto results = run_web_search(world.deps(), "rust lang", 5, std::vector<std::string>{"nyaa"});
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message,
            "multi-engine search returned no results for query 'rust lang'; providers returned empty sets");
  EXPECT_TRUE(world.provider_calls.empty());
  EXPECT_EQ(world.probe_queries, std::vector<std::string>{"rust lang"});
}

TEST(WebSearch, EmptyQueryEndsWithAFailureText) {
  World world;
  auto results = run_web_search(world.deps(), "", 5, std::nullopt);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message,
            "multi-engine search returned no results for query ''; providers returned empty sets");
  EXPECT_EQ(world.queries_of(engine_index("searx")), std::vector<std::string>{""});  // no rewrites of an empty query
}

TEST(WebSearch, TooLittleBudgetForRewritesIsReportedAndTheProbeStillRuns) {
  World world;
  world.budget.total = 600ms;  // pass 1 ends at the SearXNG time-out (400 ms): 200 ms left < 300 ms
  world.answer = [](std::size_t, const std::string&, const net::CancelToken& cancel) {
    return hang_until_cancelled(cancel);
  };
  const auto started = std::chrono::steady_clock::now();
  auto results = run_web_search(world.deps(), "cerca notizie sulla guerra a Gaza con analisi breve", 5, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message,
            "multi-engine search failed for query 'cerca notizie sulla guerra a Gaza con analisi breve': " +
                all_timed_out() + " | broker: search time budget exhausted before relaxed retry" +
                " | broker: search time budget exhausted before topic retry");
  // The 200 ms left are too few for a rewrite but still cover the 150 ms probe.
  EXPECT_EQ(world.probe_queries.size(), 1u);
  EXPECT_LT(took, 1500ms);
}

TEST(WebSearch, TopicRetrySkippedWhenTheRelaxedPassLeftTooLittle) {
  World world;
  world.budget.total = 1000ms;  // passes end at 400 and 800 ms: 200 ms left < 300 ms
  world.answer = [](std::size_t, const std::string&, const net::CancelToken& cancel) {
    return hang_until_cancelled(cancel);
  };
  auto results = run_web_search(world.deps(), "cerca notizie sulla guerra a Gaza con analisi breve", 5, std::nullopt);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message,
            "multi-engine search failed for query 'cerca notizie sulla guerra a Gaza con analisi breve': " +
                all_timed_out() + " | " + all_timed_out() + " | broker: search time budget exhausted before topic retry");
  // After the first pass 600 ms remain, above the 300 ms threshold, so the relaxed pass runs; the
  // topic pass would have been a third call.
  EXPECT_EQ(world.queries_of(engine_index("searx")).size(), 2u);
  EXPECT_EQ(world.probe_queries.size(), 1u);
}

TEST(WebSearch, EveryProviderHangingEndsAtTheBudgetWithoutProbe) {
  // The real budget scaled by 1/20: passes end at 400 and 800 ms, the topic pass starts
  // with just under 400 ms left and is cut by its pass deadline at the 1.2 s mark.
  World world;
  world.budget.total = 1200ms;
  world.answer = [](std::size_t, const std::string&, const net::CancelToken& cancel) {
    return hang_until_cancelled(cancel);
  };
  const auto started = std::chrono::steady_clock::now();
  auto results = run_web_search(world.deps(), "cerca notizie sulla guerra a Gaza con analisi breve", 5, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(results);
  // The third pass contributes a single broker line and no time-outs of its engines, because the
  // pass as a whole was cut off.
  EXPECT_EQ(results.error().message,
            "multi-engine search failed for query 'cerca notizie sulla guerra a Gaza con analisi breve': " +
                all_timed_out() + " | " + all_timed_out() + " | broker: provider pass exceeded 0s budget");
  EXPECT_TRUE(world.probe_queries.empty());
  EXPECT_GE(took, 1200ms);
  EXPECT_LT(took, 2s);
}

TEST(WebSearch, SlowProbeIsCutByItsDeadline) {
  World world;
  world.probe_answer = [](const std::string&) -> Result<std::vector<SearchResult>> {
    // Sleeps on after the search has given up on it, and its late hit is discarded. The fake's
    // shared record keeps this function alive until it returns.
    std::this_thread::sleep_for(600ms);
    return std::vector<SearchResult>{hit("https://rust.com", "rust", "direct-probe")};
  };
  const auto started = std::chrono::steady_clock::now();
  auto results = run_web_search(world.deps(), "rust", 5, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(results);
  EXPECT_LT(took, 500ms);  // the 150 ms probe deadline, not the probe's 600 ms
}

}  // namespace
}  // namespace discovery
