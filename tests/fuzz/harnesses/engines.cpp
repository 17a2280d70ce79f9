// Every web engine's answer: the engines come from the registry, and the input's first
// byte chooses which of their readers gets the rest (an engine with more than one answer,
// a second page, a form or a token, has a reader for each). What they return is valid
// UTF-8 and every result's address is an absolute URL.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "fuzz_support.hpp"
#include "providers/ahmia.hpp"
#include "providers/bing.hpp"
#include "providers/brave.hpp"
#include "providers/duckduckgo.hpp"
#include "providers/google_news.hpp"
#include "providers/registry.hpp"
#include "providers/searx.hpp"
#include "providers/wikipedia.hpp"
#include "providers/yahoo.hpp"

namespace {

using namespace discovery;
using namespace discovery::providers;

using Reader = std::function<void(std::string_view body)>;

constexpr std::size_t kMax = kPerProviderMaximum;
constexpr std::string_view kEndpoint = "https://engine.example/search";

void check_results(const std::vector<SearchResult>& results) {
  fuzz::check(results.size() <= kMax, "no more results than asked for");
  for (const auto& result : results) {
    fuzz::check_result(result);
    fuzz::check(parse_url_or_none(result.url).has_value(), "a result's address is an absolute URL", result.url);
  }
}

void check_results(const ProviderResult& results) {
  if (results) {
    check_results(*results);
  } else {
    fuzz::check_utf8(results.error().message, "error message");
  }
}

Reader page_engine(const PageEngine& engine) {
  return [&engine](std::string_view body) { check_results(engine.parse(body, kMax, kEndpoint)); };
}

// The readers of each engine, by its report name.
const std::map<std::string_view, std::vector<Reader>>& readers_by_engine() {
  static const std::map<std::string_view, std::vector<Reader>> readers = {
      {"bing-rss", {page_engine(bing::kEngine)}},
      {"brave-html", {page_engine(brave::kEngine)}},
      {"wikipedia", {page_engine(wikipedia::kEngine)}},
      {"yahoo", {page_engine(yahoo::kEngine)}},
      {"news-rss", {[](std::string_view body) { check_results(google_news::parse_results(body, kMax, "IT")); }}},
      {"duckduckgo",
       {[](std::string_view body) {
          const std::string origin = duckduckgo::origin_of(Settings{});
          check_results(duckduckgo::parse_lite_results(body, kMax, origin, kEndpoint));
        },
        [](std::string_view body) {
          const std::string origin = duckduckgo::origin_of(Settings{});
          check_results(duckduckgo::parse_html_results(body, kMax, origin, kEndpoint));
        }}},
      {"searx",
       {[](std::string_view body) { check_results(parse_searx_response(body, kEndpoint, kMax)); },
        [](std::string_view body) { check_results(parse_searx_html(body, kEndpoint, kMax)); },
        [](std::string_view body) {
          if (const auto token = find_link_token(body, kEndpoint)) {
            fuzz::check(parse_url_or_none(*token).has_value(), "the link token is an absolute URL", *token);
          }
        }}},
      {"ahmia",
       {[](std::string_view body) { check_results(ahmia::parse_results(body, kMax, kEndpoint, "clearnet")); },
        [](std::string_view body) {
          if (const auto token = ahmia::find_form_token(body)) {
            fuzz::check_utf8(token->name, "form token name");
            fuzz::check_utf8(token->value, "form token value");
            (void)ahmia::search_url(kEndpoint, "q", token);
          }
        }}},
  };
  return readers;
}

// Every reader of every registered engine, in registry order. An engine the table above
// does not know ends the run: a new engine needs its readers here.
const std::vector<Reader>& all_readers() {
  static const std::vector<Reader> all = [] {
    std::vector<Reader> list;
    for (const WebProvider* engine : web_providers()) {
      const auto found = readers_by_engine().find(engine->report_name);
      if (found == readers_by_engine().end()) fuzz::fail("every registered engine has its readers here", engine->report_name);
      list.insert(list.end(), found->second.begin(), found->second.end());
    }
    return list;
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const auto& readers = all_readers();
  const Reader& reader = readers[input.byte() % readers.size()];
  // Bodies reach the readers as valid UTF-8 (the client repairs any that is not).
  reader(utf8_lossy(input.rest()));
  return 0;
}
