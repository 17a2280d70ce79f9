/*
 * Queries one news feed endpoint once per region in parallel and joins the answers into one result
 * list. The search starts a task for each entry of kRegions, waits for them in that order and
 * hands the outcomes to the merge; slot i belongs to region i throughout. A region's failure,
 * whether a failed fetch or an exception, travels as a value, so the other regions carry on. The
 * probe builds its requests and reads its replies with the same functions as a real search.
 */
#include "providers/google_news.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include "common/text.hpp"
#include "common/version.hpp"
#include "net/task.hpp"
#include "providers/feed.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::google_news {
namespace {
constexpr std::string_view kReportName = "news-rss";
constexpr std::string_view kEndpointKey = "google_news";
constexpr EndpointDefault kEndpoints[] = {{kEndpointKey, "https://news.google.com/rss/search"}};
}  // namespace

// A limit of 5 gives 5 / 3 = 1, which is raised to 2. The shares are not cut back after merging,
// so a limit of 10 gives 3 per region and up to 18 results in all.
std::size_t per_region_limit(std::size_t limit) { return std::clamp<std::size_t>(limit / 3, 2, kPerProviderMaximum); }

// The endpoint must not carry a query of its own, because "?q=" is appended to it as it stands.
std::string region_url(std::string_view endpoint, std::string_view query, const Region& region) {
  std::string url(endpoint);
  url += "?q=" + url_encode(query);
  url += "&hl=" + url_encode(region.language);
  url += "&gl=" + url_encode(region.code);
  url += "&ceid=" + url_encode(region.edition);
  return url;
}

std::vector<SearchResult> parse_results(std::string_view feed, std::size_t max, std::string_view region_code) {
  const std::string engine = "google-news-rss-" + to_lower_ascii(region_code);
  const std::string provider = "news-rss:" + std::string(region_code);
  return feed_search_results(feed, max, engine, provider);
}

PreparedRequest region_request(std::string_view endpoint, std::string_view query, const Region& region) {
  PreparedRequest prepared{provider_client_config(module_user_agent("news-rss")), {}};
  prepared.request.url = region_url(endpoint, query, region);
  return prepared;
}

RegionOutcome google_news_region_search(const std::string& endpoint, const std::string& query,
                                        const Region& region, std::size_t limit, const net::CancelToken& cancel) {
  RegionOutcome outcome{std::string(region.code), std::vector<SearchResult>{}};
  auto feed = fetch_prepared(region_request(endpoint, query, region), cancel,
                             "news-rss provider " + outcome.region + " failed");
  if (!feed) {
    outcome.results = std::unexpected(std::move(feed.error()));
    return outcome;
  }
  outcome.results = parse_results(*feed, clamp_to_provider_maximum(limit), region.code);
  return outcome;
}

Result<std::vector<SearchResult>> merge_region_outcomes(std::string_view query, std::vector<RegionJoin> outcomes) {
  std::vector<SearchResult> merged;
  std::vector<std::string> errors;
  for (RegionJoin& joined : outcomes) {
    if (!joined) {
      errors.push_back("join error: " + joined.error());
    } else if (!joined->results) {
      errors.push_back(joined->region + ": " + joined->results.error().message);
    } else {
      std::move(joined->results->begin(), joined->results->end(), std::back_inserter(merged));
    }
  }
  // One hit from any region is enough to succeed, and the errors of the others are then dropped.
  // With no hits at all, a single failure decides the message, even if the other regions merely
  // came back empty.
  if (!merged.empty()) return merged;
  if (!errors.empty()) {
    return fail("news-rss providers failed for query '" + std::string(query) + "': " + join(errors, " | "));
  }
  return fail("news-rss provider returned no results");
}

ProviderResult search(const Settings& settings, std::string_view query, std::size_t limit,
                      const net::CancelToken& /*cancel*/, const net::CancelToken& search) {
  const std::size_t region_limit = per_region_limit(limit);

  // Each region task has its own copies and a token linked to the search's, not to this
  // call's: when the broker gives up on this provider the regions still run to their end,
  // and their results are dropped; when the search is cancelled they stop.
  std::vector<std::optional<net::Task<RegionJoin>>> tasks;
  // Filled with an error up front, so each slot has a value whatever happens to its task.
  std::vector<RegionJoin> outcomes(kRegions.size(), std::unexpected(std::string("task was not started")));
  // With room for all tasks reserved, adding one does not move those already started.
  tasks.reserve(kRegions.size());
  for (std::size_t index = 0; index < kRegions.size(); ++index) {
    try {
      tasks.emplace_back(std::in_place, [endpoint = settings.endpoint(kEndpointKey), query = std::string(query),
                                         region = kRegions[index], region_limit](const net::CancelToken& token) {
        // Exceptions are caught inside the task and become its RegionJoin, so the wait below
        // receives an error value for that region and the merge can report it beside the others.
        try {
          return RegionJoin(google_news_region_search(endpoint, query, region, region_limit, token));
        } catch (const std::exception& error) {
          return RegionJoin(std::unexpected(std::string(error.what())));
        } catch (...) {
          return RegionJoin(std::unexpected(std::string("unknown failure")));
        }
      }, search.linked());
    } catch (const std::exception& error) {
      // The empty entry keeps tasks and outcomes in step: without it, later tasks would sit one
      // place early and their results would land in the wrong region's slot. The wait loop skips
      // it, which leaves the error recorded here in place.
      tasks.emplace_back(std::nullopt);
      outcomes[index] = std::unexpected(std::string(error.what()));
    }
  }
  // Waited for in table order: a slow first region delays looking at the others, not their progress.
  for (std::size_t index = 0; index < tasks.size(); ++index) {
    if (tasks[index]) outcomes[index] = tasks[index]->wait();
  }
  return merge_region_outcomes(query, std::move(outcomes));
}

namespace {

std::vector<ProbeRequest> probe(const SearchContext& context, std::string_view query) {
  std::vector<ProbeRequest> rows;
  for (const Region& region : kRegions) {
    rows.push_back(own_client_probe("google-news:" + std::string(region.code),
                                    region_request(context.settings->endpoint(kEndpointKey), query, region),
                                    [code = region.code](std::string_view body) {
                                      return parse_results(body, kProbeResultLimit, code).size();
                                    }));
  }
  return rows;
}

}  // namespace

constinit const WebProvider kDescriptor{
    .report_name = kReportName,
    .filter_name = "news",
    .timeout_name = "news",
    // Every region's hits: their provider is "news-rss:<region>".
    .score = {.label = kReportName, .weight = 1.7},
    .endpoints = kEndpoints,
    .bind = [](const SearchContext& context) -> ProviderCall {
      // Copies the settings handle and the search token out of the context, so the returned call
      // holds no reference to the context itself. Both tokens are passed on, but only search_token
      // reaches the region tasks.
      return [settings = context.settings, search_token = context.search](
                 const std::string& query, std::size_t limit, const net::CancelToken& cancel) {
        return search(*settings, query, limit, cancel, search_token);
      };
    },
    .probe = probe,
};

}  // namespace discovery::providers::google_news
