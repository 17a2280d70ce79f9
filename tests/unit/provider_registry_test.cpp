// The engine registry: the one place that pins every engine's names, addresses, weight,
// limits and time-out in report order (hosts, messages and rankings depend on them), and
// the rules that keep the descriptors consistent with each other.
#include "providers/registry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "search/direct_probe.hpp"
#include "search/ranking.hpp"

namespace discovery {
namespace {

using providers::ProviderTimeout;
using providers::WebProvider;

struct Expected {
  std::string report, filter, timeout_name;
  std::string score_label;
  bool score_exact;
  double weight;
  std::vector<std::pair<std::string, std::string>> endpoints;  // key, default address
  ProviderTimeout timeout;
  std::size_t limit_for_5, limit_for_40;
};

TEST(EngineRegistry, PinsEveryEngineInReportOrder) {
  const std::vector<Expected> expected = {
      {"searx", "searxng", "searx", "searx", false, 1.9, {}, ProviderTimeout::Pool, 15, 40},
      {"wikipedia", "wikipedia", "wikipedia", "wikipedia", true, 1.75,
       {{"wikipedia", "https://en.wikipedia.org/w/api.php"}}, ProviderTimeout::Standard, 3, 20},
      {"news-rss", "news", "news", "news-rss", false, 1.7,
       {{"google_news", "https://news.google.com/rss/search"}}, ProviderTimeout::Standard, 3, 20},
      {"brave-html", "brave", "brave", "brave-html", false, 1.9 - 0.08,
       {{"brave", "https://search.brave.com/search"}}, ProviderTimeout::Standard, 3, 20},
      {"duckduckgo", "duckduckgo", "duckduckgo", "duckduckgo", false, 1.65,
       {{"duckduckgo_lite", "https://lite.duckduckgo.com/lite/"}, {"duckduckgo_html", "https://duckduckgo.com/html/"}},
       ProviderTimeout::Standard, 3, 20},
      {"bing-rss", "bing", "bing", "bing-rss", false, 1.55, {{"bing", "https://www.bing.com/search"}},
       ProviderTimeout::Standard, 3, 20},
      {"ahmia", "ahmia", "ahmia", "ahmia", false, 1.5,
       {{"ahmia", "https://ahmia.fi/search/"},
        {"ahmia_onion", "http://juhanurmihxlp77nkq76byazcldy2hlmovfu2epvl5ankdibsot4csyd.onion/search/"}},
       ProviderTimeout::Standard, 3, 20},
      {"yahoo", "yahoo", "yahoo", "yahoo", false, 1.6, {{"yahoo", "https://search.yahoo.com/search"}},
       ProviderTimeout::Standard, 3, 20},
  };
  const auto engines = providers::web_providers();
  ASSERT_EQ(engines.size(), expected.size());
  for (std::size_t i = 0; i < engines.size(); ++i) {
    const WebProvider& engine = *engines[i];
    const Expected& want = expected[i];
    EXPECT_EQ(engine.report_name, want.report) << i;
    EXPECT_EQ(engine.filter_name, want.filter) << want.report;
    EXPECT_EQ(engine.timeout_name, want.timeout_name) << want.report;
    EXPECT_EQ(engine.score.label, want.score_label) << want.report;
    EXPECT_EQ(engine.score.exact, want.score_exact) << want.report;
    EXPECT_EQ(engine.score.weight, want.weight) << want.report;  // exactly, not nearly
    std::vector<std::pair<std::string, std::string>> endpoints;
    for (const auto& entry : engine.endpoints) endpoints.emplace_back(entry.key, entry.address);
    EXPECT_EQ(endpoints, want.endpoints) << want.report;
    EXPECT_EQ(engine.timeout, want.timeout) << want.report;
    EXPECT_EQ(engine.call_limit(5), want.limit_for_5) << want.report;
    EXPECT_EQ(engine.call_limit(40), want.limit_for_40) << want.report;
  }
}

// Whatever an engine declares must leave the others, and the core's own labels, alone.
TEST(EngineRegistry, DescriptorsAreCompleteAndDistinct) {
  std::set<std::string_view> reports, filters, keys;
  for (const WebProvider* engine : providers::web_providers()) {
    EXPECT_TRUE(reports.insert(engine->report_name).second) << engine->report_name;
    EXPECT_TRUE(filters.insert(engine->filter_name).second) << engine->filter_name;
    for (const auto& entry : engine->endpoints) EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
    EXPECT_NE(engine->report_name, "broker");  // the name of the budget reports
    EXPECT_FALSE(engine->timeout_name.empty()) << engine->report_name;
    EXPECT_FALSE(engine->score.label.empty()) << engine->report_name;  // would claim every hit
    EXPECT_TRUE(engine->call_limit && engine->bind && engine->probe) << engine->report_name;
    // Its own reports' hits get its weight.
    EXPECT_EQ(provider_weight(engine->report_name), engine->score.weight) << engine->report_name;
  }
}

// The ranking takes the first rule that claims a hit; no rule may claim hits of another
// (two rules claim a common text exactly when one claims the other's label).
TEST(EngineRegistry, ScoreRulesDoNotOverlap) {
  std::vector<providers::ScoreRule> rules = {{.label = kDirectProbeProvider}};
  for (const WebProvider* engine : providers::web_providers()) rules.push_back(engine->score);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    for (std::size_t j = 0; j < rules.size(); ++j) {
      if (i != j) EXPECT_FALSE(rules[i].claims(rules[j].label)) << rules[i].label << " claims " << rules[j].label;
    }
  }
}

// The probe lists every engine exactly once.
TEST(EngineRegistry, ProbeOrderHoldsEveryEngineOnce) {
  const auto ordered = providers::web_providers_in_probe_order();
  std::multiset<const WebProvider*> seen(ordered.begin(), ordered.end());
  const auto engines = providers::web_providers();
  ASSERT_EQ(ordered.size(), engines.size());
  for (const WebProvider* engine : engines) EXPECT_EQ(seen.count(engine), 1u) << engine->report_name;
}

// The README is prose for users, but where it lists the web engines it must list every
// registered one: a new engine fails here until each passage names it.
TEST(EngineRegistry, ReadmeNamesEveryEngine) {
  std::ifstream file(std::string(DISCOVERY_TESTDATA_DIR) + "/../../README.md");
  ASSERT_TRUE(file) << "README.md not found next to tests/";
  std::stringstream buffer;
  buffer << file.rdbuf();
  // Passages wrap across lines: compare with white space collapsed.
  const std::string readme = to_lower_ascii(collapse_whitespace(buffer.str()));
  // Each passage: how it starts, and the text that ends it.
  const struct {
    std::string_view name;
    std::string_view start;
    std::string_view end;
  } passages[] = {
      {"the opening list's web search item", "- **web search** over", ";"},
      {"the probe paragraph's list of web engines", "to every outside service at once: each web engine", "both dns-over-https"},
  };
  for (const auto& passage : passages) {
    const auto begin = readme.find(passage.start);
    ASSERT_NE(begin, std::string::npos) << "README.md: " << passage.name << " (starting \"" << passage.start
                                        << "\") is gone; update this test";
    const auto end = readme.find(passage.end, begin + passage.start.size());
    ASSERT_NE(end, std::string::npos) << "README.md: " << passage.name << " no longer ends with \"" << passage.end
                                      << "\"; update this test";
    const std::string text = readme.substr(begin, end - begin);
    for (const WebProvider* engine : providers::web_providers()) {
      EXPECT_NE(text.find(engine->filter_name), std::string::npos)
          << "README.md: " << passage.name << " does not name the engine \"" << engine->filter_name
          << "\": add it there";
    }
  }
  // "over seven engines at once": the number follows the registry.
  const std::string_view numbers[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
  ASSERT_LT(providers::web_providers().size(), std::size(numbers));
  EXPECT_NE(readme.find("over " + std::string(numbers[providers::web_providers().size()]) + " engines at once"), std::string::npos)
      << "README.md: the opening list must say \"over " << numbers[providers::web_providers().size()] << " engines at once\"";
}

}  // namespace
}  // namespace discovery
