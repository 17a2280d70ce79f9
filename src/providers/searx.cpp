#include "providers/searx.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "net/http.hpp"
#include "net/task.hpp"
#include "providers/providers.hpp"
#include "providers/searx_pool.hpp"

namespace discovery::providers {
namespace {

constexpr std::string_view kUserAgentLabel = "searx";
constexpr std::size_t kSummaryChars = 180;
constexpr std::string_view kEmptyBody = "(empty body)";
constexpr std::string_view kAllFailed = "all searx endpoints failed: ";
constexpr std::string_view kUnknownFailure = "unknown failure";
constexpr std::string_view kAbandoned = "searx search abandoned";
constexpr int kMaxBackoffFactor = 6;

constexpr std::string_view kReportName = "searx";
// How many instances a search asks at once.
constexpr std::size_t kSearchFanOut = 3;
constexpr std::size_t kSearchCapFactor = 3;
constexpr std::size_t kSearchCapMaximum = 40;

std::string strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// The "[json.exception.parse_error.101] " prefix says nothing to a reader.
std::string json_error_text(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::optional<std::chrono::milliseconds> retry_unit_for_status(int status, const SearxTimings& timings) {
  switch (status) {
    case 429:
      return timings.rate_limited_delay;
    case 500:
    case 502:
    case 503:
    case 504:
      return timings.server_error_delay;
    case 520:
    case 521:
    case 522:
    case 523:
    case 524:
      return timings.edge_error_delay;
    default:
      return std::nullopt;
  }
}

std::chrono::milliseconds backoff(std::chrono::milliseconds unit, int attempt) {
  const int factor = std::min(1 << (attempt - 1), kMaxBackoffFactor);
  return unit * factor;
}

std::string attempt_text(int attempt) {
  return "(attempt " + std::to_string(attempt) + "/" + std::to_string(kSearxAttempts) + ")";
}

// A parallel-phase endpoint task. It owns its inputs and searches with a token of its own
// that nobody cancels, so it runs to its end even when the search that started it is
// abandoned; only the wait for it ends then (its task token is linked to the search's).
struct JoinError {
  std::string description;
};
using EndpointOutcome = std::variant<Result<std::vector<SearchResult>>, JoinError>;
using EndpointJob = net::Task<EndpointOutcome>;

EndpointJob start_endpoint_job(std::string endpoint, std::string query, std::size_t cap, SearxTimings timings,
                               const net::CancelToken& search) {
  return EndpointJob(
      [endpoint = std::move(endpoint), query = std::move(query), cap, timings](const net::CancelToken&) {
        try {
          return EndpointOutcome(web_search_single_endpoint(endpoint, query, cap, net::CancelToken{}, timings));
        } catch (const std::exception& error) {
          return EndpointOutcome(JoinError{error.what()});
        } catch (...) {
          return EndpointOutcome(JoinError{"unknown exception"});
        }
      },
      search.linked());
}

// Records one outcome in the health table and the collected hits or error entries.
void record_outcome(const std::string& endpoint, EndpointOutcome outcome, std::vector<SearchResult>& collected,
                    std::vector<std::string>& errors) {
  if (auto* joined = std::get_if<JoinError>(&outcome)) {
    errors.push_back("join error: " + joined->description);
    return;
  }
  auto& result = std::get<0>(outcome);
  if (result) {
    mark_endpoint_success(endpoint);
    for (auto& hit : *result) collected.push_back(std::move(hit));
  } else {
    mark_endpoint_failure(endpoint, result.error().message);
    errors.push_back(endpoint + " -> " + result.error().message);
  }
}

}  // namespace

Result<std::vector<SearchResult>> parse_searx_response(std::string_view body, std::string_view endpoint,
                                                       std::size_t cap) {
  nlohmann::json document;
  try {
    document = parse_json(body);
  } catch (const nlohmann::json::exception& error) {
    return fail(json_error_text(error));
  }
  if (!document.is_object()) return fail("expected a JSON object");

  std::vector<SearchResult> hits;
  auto results = document.find("results");
  if (results == document.end()) return hits;
  if (!results->is_array()) return fail("\"results\" is not an array");

  static constexpr std::array<std::string_view, 4> kTextMembers = {"title", "url", "content", "engine"};
  std::vector<std::array<std::string, 4>> raw;
  raw.reserve(results->size());
  for (std::size_t i = 0; i < results->size(); ++i) {
    const auto& item = (*results)[i];
    if (!item.is_object()) return fail("results[" + std::to_string(i) + "] is not an object");
    std::array<std::string, 4> texts;
    for (std::size_t m = 0; m < kTextMembers.size(); ++m) {
      auto member = item.find(std::string(kTextMembers[m]));
      if (member == item.end()) continue;
      if (!member->is_string()) {
        return fail("results[" + std::to_string(i) + "]." + std::string(kTextMembers[m]) + " is not a string");
      }
      texts[m] = member->get<std::string>();
    }
    raw.push_back(std::move(texts));
  }

  const std::string base = strip_trailing_slashes(endpoint);
  const std::string provider = "searx:" + source_domain(base);
  const std::size_t max = std::min(cap, kSearxMaxHitsPerEndpoint);
  for (auto& [title, url, content, engine] : raw) {
    if (hits.size() >= max) break;
    if (trim(url).empty()) continue;
    hits.push_back(labelled_result(std::move(title), std::move(url), std::move(content),
                                   {.engine = engine, .provider = provider, .via = "searx", .endpoint = base}));
  }
  return hits;
}

std::string summarize_for_error(std::string_view body) {
  std::string summary = truncate_text(collapse_whitespace(body), kSummaryChars);
  if (summary.empty()) return std::string(kEmptyBody);
  return summary;
}

net::PreparedRequest searx_request(std::string_view endpoint_text, std::string_view query,
                                   std::chrono::milliseconds client_timeout) {
  net::PreparedRequest prepared;
  prepared.client.user_agent = module_user_agent(kUserAgentLabel);
  prepared.client.timeout = client_timeout;
  prepared.request.url = strip_trailing_slashes(endpoint_text) + "/search?q=" + url_encode(query) +
                         "&format=json&language=en-US";
  prepared.request.headers = {{"Accept", "application/json"}, {"Accept-Language", "en-US,en;q=0.8"}};
  prepared.request.body_limit = kSearxBodyLimit;
  return prepared;
}

Result<std::vector<SearchResult>> web_search_single_endpoint(std::string_view endpoint_text, std::string_view query,
                                                             std::size_t cap, const net::CancelToken& cancel,
                                                             const SearxTimings& timings) {
  const std::string endpoint = strip_trailing_slashes(endpoint_text);
  net::PreparedRequest prepared = searx_request(endpoint, query, timings.client_timeout);
  auto client = net::HttpClient::create(std::move(prepared.client));
  if (!client) return std::unexpected(client.error());
  net::Request& request = prepared.request;
  request.cancel = cancel;

  for (int attempt = 1;; ++attempt) {
    auto response = client->get(request);
    if (!response) {
      std::string message = "SearX endpoint " + endpoint + " request error " + attempt_text(attempt) + ": " +
                            response.error().message;
      if (attempt < kSearxAttempts && cancel.sleep_for(backoff(timings.request_error_delay, attempt))) {
        continue;
      }
      return fail(std::move(message));
    }
    if (!response->success()) {
      const int status = response->status;
      // Only for the message: an error page that does not arrive promptly is read as empty,
      // so that a stalled one cannot eat the caller's budget.
      std::string body = net::read_response_text_limited(std::move(*response), kSearxBodyLimit,
                                                         net::deadline_after(timings.error_body_wait))
                             .value_or("");
      std::string message = "SearX endpoint " + endpoint + " HTTP " + net::status_text(status) + " " +
                            attempt_text(attempt) + ": " + summarize_for_error(body);
      const auto unit = retry_unit_for_status(status, timings);
      if (unit && attempt < kSearxAttempts && cancel.sleep_for(backoff(*unit, attempt))) continue;
      return fail(std::move(message));
    }
    // A body over the page limit is this instance's error, not a reason to grow memory.
    auto body = net::read_response_text_limited(std::move(*response), kSearxBodyLimit);
    if (!body) return fail("Invalid SearXNG JSON from " + endpoint + ": " + body.error().message);
    auto hits = parse_searx_response(*body, endpoint, cap);
    if (!hits) return fail("Invalid SearXNG JSON from " + endpoint + ": " + hits.error().message);
    return hits;
  }
}

Result<std::vector<SearchResult>> searx_search_broker(const std::vector<std::string>& endpoints,
                                                      std::string_view query, std::size_t cap, std::size_t fan_out,
                                                      const net::CancelToken& cancel, const SearxTimings& timings) {
  std::vector<std::string> normalised;
  for (const auto& entry : endpoints) {
    std::string endpoint = strip_trailing_slashes(trim(entry));
    if (endpoint.empty()) continue;
    if (std::find(normalised.begin(), normalised.end(), endpoint) != normalised.end()) continue;
    normalised.push_back(std::move(endpoint));
  }
  const auto ranked = rank_endpoints(normalised);
  const std::size_t parallel = std::min(ranked.size(), std::max<std::size_t>(fan_out, 1));

  std::vector<SearchResult> collected;
  std::vector<std::string> errors;

  std::vector<std::pair<std::string, EndpointJob>> jobs;
  jobs.reserve(parallel);
  for (std::size_t i = 0; i < parallel; ++i) {
    jobs.emplace_back(ranked[i], start_endpoint_job(ranked[i], std::string(query), cap, timings, cancel));
  }
  for (auto& [endpoint, job] : jobs) {
    // No deadline of its own: the caller's budget ends this wait through `cancel`.
    auto outcome = job.wait_until(net::Clock::time_point::max());
    if (!outcome) return fail(std::string(kAbandoned));
    record_outcome(endpoint, std::move(*outcome), collected, errors);
  }
  if (!collected.empty()) return collected;

  for (std::size_t i = parallel; i < ranked.size(); ++i) {
    if (cancel.cancelled()) return fail(std::string(kAbandoned));
    auto outcome = web_search_single_endpoint(ranked[i], query, cap, cancel, timings);
    // An outcome caused by our own abandonment says nothing about the instance.
    if (cancel.cancelled()) return fail(std::string(kAbandoned));
    record_outcome(ranked[i], std::move(outcome), collected, errors);
    if (!collected.empty()) return collected;
  }

  if (errors.empty()) return fail(std::string(kAllFailed) + std::string(kUnknownFailure));
  return fail(std::string(kAllFailed) + join(errors, " | "));
}

std::size_t searx_result_cap(std::size_t limit) {
  // Saturate instead of overflowing on absurd limits.
  if (limit > kSearchCapMaximum) return kSearchCapMaximum;
  return std::min(limit * kSearchCapFactor, kSearchCapMaximum);
}

namespace {

// The instances are resolved when the search binds its engines, before its clock starts.
ProviderCall bind_pool(const SearchContext& context) {
  auto endpoints = std::make_shared<const std::vector<std::string>>(resolve_searx_endpoints(context.endpoint));
  return [endpoints](const std::string& query, std::size_t cap, const net::CancelToken& cancel) {
    return searx_search_broker(*endpoints, query, cap, kSearchFanOut, cancel);
  };
}

// Every instance of the pool, one request each and no retries.
std::vector<ProbeRequest> probe_pool(const SearchContext& context, std::string_view query) {
  std::vector<ProbeRequest> rows;
  for (const auto& endpoint : resolve_searx_endpoints(context.endpoint)) {
    net::PreparedRequest prepared = searx_request(endpoint, query, SearxTimings{}.client_timeout);
    ProbeRequest row = own_client_probe("searxng", std::move(prepared), [endpoint](std::string_view body) {
      auto hits = parse_searx_response(body, endpoint, kProbeResultLimit);
      return hits ? hits->size() : 0;
    });
    row.kind = "searxng";
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

constinit const WebProvider searx::kDescriptor{
    .report_name = kReportName,
    .filter_name = "searxng",
    .timeout_name = "searx",
    // Hits carry "searx:" and the instance's host.
    .score = {.label = kReportName, .weight = 1.9},
    .endpoints = {},  // instances come from their own variables
    .bind = bind_pool,
    .probe = probe_pool,
    .call_limit = searx_result_cap,
    .timeout = ProviderTimeout::Pool,
};

}  // namespace discovery::providers
