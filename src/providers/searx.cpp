#include "providers/searx.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/challenge.hpp"
#include "common/json.hpp"
#include "common/process_table.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "common/version.hpp"
#include "net/http.hpp"
#include "html/html.hpp"
#include "net/task.hpp"
#include "providers/html_results.hpp"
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

// What the limiter of a public instance wants to see (see the header). JSON is still asked
// first, for instances that serve it; HTML is admitted so that the limiter lets the
// request through to the instance, which then says whether it serves JSON.
constexpr std::string_view kJsonAccept = "application/json, text/html;q=0.9";
constexpr std::string_view kHtmlAccept = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.8";
constexpr std::string_view kStylesheetAccept = "text/css,*/*;q=0.1";
// The limiter keys a loaded link token on the client's address, Accept-Language and user
// agent, so every request of an instance call sends the same two.
constexpr std::string_view kSearxAcceptLanguage = "en-US,en;q=0.8";
// A loaded token counts for an hour; it is loaded again a little before that, and an
// instance that refused JSON is asked for it again after as long (limits are lifted).
constexpr auto kInstanceMemory = std::chrono::minutes(50);
// Statuses with which an instance refuses a search outright: a format it does not serve
// (403) or its limiter (429). Asking again the same way cannot help.
constexpr int kForbidden = 403;
constexpr int kTooManyRequests = 429;
// The result list of the default theme's result page.
constexpr std::string_view kHtmlResultSelector = "#urls article.result";
constexpr std::string_view kHtmlLinkSelector = "h3 a[href]";
constexpr std::string_view kHtmlSnippetSelector = "p.content";
constexpr std::string_view kHtmlEngineSelector = "div.engines > span";
// Its placeholder text ("This site did not provide any description.") is no snippet.
constexpr std::string_view kNoSnippetClass = "empty_element";
constexpr std::string_view kStylesheetSelector = "link[rel=\"stylesheet\"][href]";
constexpr std::string_view kLinkTokenPrefix = "client";
constexpr std::string_view kLinkTokenSuffix = ".css";
constexpr std::size_t kLinkTokenLength = 16;

constexpr std::string_view kReportName = "searx";
// How many instances a search asks at once.
constexpr std::size_t kSearchFanOut = 3;
constexpr std::size_t kSearchCapFactor = 3;
constexpr std::size_t kSearchCapMaximum = kPerProviderMaximum;

std::string strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::chrono::milliseconds> retry_unit_for_status(int status, const SearxTimings& timings) {
  switch (status) {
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

// A parallel-phase endpoint task. It owns its inputs and searches with a token of its own,
// linked to the whole search's only, so it runs to its end even when the engine call that
// started it is abandoned; only the wait for it ends then (its task token is linked to the
// call's). A cancelled search stops it.
struct JoinError {
  std::string description;
};
using EndpointOutcome = std::variant<Result<std::vector<SearchResult>>, JoinError>;
using EndpointJob = net::Task<EndpointOutcome>;

EndpointJob start_endpoint_job(std::string endpoint, std::string query, std::size_t cap, SearxTimings timings,
                               const net::CancelToken& call, const net::CancelToken& search) {
  return EndpointJob(
      [endpoint = std::move(endpoint), query = std::move(query), cap, timings,
       own = search.linked()](const net::CancelToken&) {
        try {
          return EndpointOutcome(web_search_single_endpoint(endpoint, query, cap, own, timings));
        } catch (const std::exception& error) {
          return EndpointOutcome(JoinError{error.what()});
        } catch (...) {
          return EndpointOutcome(JoinError{"unknown exception"});
        }
      },
      call.linked());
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
    return fail(describe_json_error(error));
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
    if (trim(url).empty() || !parse_url_or_none(url)) continue;  // no address to open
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
  prepared.client.decode_content = true;  // the limiter refuses a client without gzip or deflate
  prepared.request.url = strip_trailing_slashes(endpoint_text) + "/search?q=" + url_encode(query) +
                         "&format=json&language=en-US";
  prepared.request.headers = {{"Accept", std::string(kJsonAccept)},
                              {"Accept-Language", std::string(kSearxAcceptLanguage)}};
  prepared.request.body_limit = kSearxBodyLimit;
  return prepared;
}

std::vector<SearchResult> parse_searx_html(std::string_view page, std::string_view endpoint, std::size_t cap) {
  const html::Document document = html::Document::parse(page);
  const std::string base = strip_trailing_slashes(endpoint);
  const std::string provider = "searx:" + source_domain(base);
  const std::size_t max = std::min(cap, kSearxMaxHitsPerEndpoint);
  std::vector<SearchResult> hits;
  for (const html::Element& item : document.select(kHtmlResultSelector)) {
    if (hits.size() >= max) break;
    const auto link = item.select_first(kHtmlLinkSelector);
    if (!link) continue;
    std::string url = absolute_http_href(link->attr("href").value_or(""));
    if (url.empty()) continue;
    std::string content;
    if (const auto snippet = item.select_first(kHtmlSnippetSelector)) {
      const std::string class_text = snippet->attr("class").value_or("");
      const auto classes = split_whitespace(class_text);
      if (std::ranges::find(classes, kNoSnippetClass) == classes.end()) content = shown_text(*snippet);
    }
    std::string engine;
    if (const auto first_engine = item.select_first(kHtmlEngineSelector)) engine = shown_text(*first_engine);
    hits.push_back(labelled_result(shown_text(*link), std::move(url), std::move(content),
                                   {.engine = engine, .provider = provider, .via = "searx", .endpoint = base}));
  }
  return hits;
}

std::optional<std::string> find_link_token(std::string_view page, std::string_view page_url) {
  const auto base = parse_url_or_none(page_url);
  if (!base) return std::nullopt;
  const html::Document document = html::Document::parse(page);
  for (const html::Element& link : document.select(kStylesheetSelector)) {
    const auto target = parse_url_or_none(trim(link.attr("href").value_or("")), &*base);
    if (!target || (target->scheme != "http" && target->scheme != "https") || target->path.empty()) continue;
    const std::string_view name = target->path.back();
    if (!name.starts_with(kLinkTokenPrefix) || !name.ends_with(kLinkTokenSuffix)) continue;
    const std::string_view token =
        name.substr(kLinkTokenPrefix.size(), name.size() - kLinkTokenPrefix.size() - kLinkTokenSuffix.size());
    const bool well_formed = token.size() == kLinkTokenLength && std::ranges::all_of(token, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (well_formed) return target->href();
  }
  return std::nullopt;
}

namespace {

// What this process learnt about each instance (see the header).
struct InstanceMemory {
  std::optional<net::Clock::time_point> json_refused;
  std::optional<net::Clock::time_point> token_loaded;
};

ProcessTable<InstanceMemory>& instance_memories() { return ProcessTable<InstanceMemory>::global<InstanceMemory>(); }

bool recent(const std::optional<net::Clock::time_point>& at) {
  return at && net::Clock::now() - *at < kInstanceMemory;
}

InstanceMemory recall(const std::string& endpoint) {
  return instance_memories().with([&](auto& entries) {
    auto it = entries.find(endpoint);
    return it == entries.end() ? InstanceMemory{} : it->second;
  });
}

void remember(const std::string& endpoint, std::optional<net::Clock::time_point> InstanceMemory::*member) {
  instance_memories().with([&](auto& entries) { entries[endpoint].*member = net::Clock::now(); });
}

struct InstanceCall {
  std::string endpoint;  // without trailing slashes
  std::string query;
  std::size_t cap;
  const net::CancelToken& cancel;
  const SearxTimings& timings;
  int attempts;  // of the JSON search
};

net::Request instance_request(const InstanceCall& call, std::string url, std::string_view accept) {
  net::Request request;
  request.url = std::move(url);
  request.headers = {{"Accept", std::string(accept)}, {"Accept-Language", std::string(kSearxAcceptLanguage)}};
  request.body_limit = kSearxBodyLimit;
  request.cancel = call.cancel;
  return request;
}

std::string front_page_of(const std::string& endpoint) { return endpoint + "/"; }

// Loads the front page (unless the JSON search already landed there) and the link token
// it names. Failures are not the search's: the HTML search says whether it is let in.
void load_link_token(const InstanceCall& call, const net::HttpClient& client, std::optional<std::string> front_page) {
  const std::string front = front_page_of(call.endpoint);
  if (!front_page) {
    auto response = client.get(instance_request(call, front, kHtmlAccept));
    if (!response || !response->success()) return;
    auto body = net::read_response_text_limited(std::move(*response), kSearxBodyLimit);
    if (!body) return;
    front_page = std::move(*body);
  }
  const auto token = find_link_token(*front_page, front);
  if (!token) return;
  auto response = client.get(instance_request(call, *token, kStylesheetAccept));
  if (response && response->success()) remember(call.endpoint, &InstanceMemory::token_loaded);
}

CallOutcome html_search(const InstanceCall& call, const net::HttpClient& client,
                          const std::optional<std::string>& json_refusal, std::optional<std::string> front_page) {
  if (!recent(recall(call.endpoint).token_loaded)) load_link_token(call, client, std::move(front_page));
  const std::string where =
      json_refusal ? "(html search, json refused with " + *json_refusal + ")" : std::string("(html search)");
  const std::string prefix = "SearX endpoint " + call.endpoint + " ";

  const std::string url = call.endpoint + "/search?q=" + url_encode(call.query) + "&language=en-US";
  auto response = client.get(instance_request(call, url, kHtmlAccept));
  if (!response) {
    return failed_call(prefix + "request error " + where + ": " + response.error().message,
                        innermost_cause(response.error()));
  }
  if (redirected_to(*response, url, front_page_of(call.endpoint))) {
    return failed_call(prefix + "redirected the search to its front page " + where, "sent to the front page", 0,
                        true);
  }
  if (!response->success()) {
    const int status = response->status;
    std::string body = net::read_response_text_limited(std::move(*response), kSearxBodyLimit,
                                                       net::deadline_after(call.timings.error_body_wait))
                           .value_or("");
    return failed_call(prefix + "HTTP " + net::status_text(status) + " " + where + ": " + summarize_for_error(body),
                        net::status_text(status), status, status == kTooManyRequests);
  }
  auto body = net::read_response_text_limited(std::move(*response), kSearxBodyLimit);
  if (!body) return failed_call(prefix + "request error " + where + ": " + body.error().message, body.error().message);
  auto hits = parse_searx_html(*body, call.endpoint, call.cap);
  if (hits.empty() && looks_like_bot_challenge(*body)) {
    return failed_call(prefix + std::string(kBlockedByChallenge) + " " + where, std::string(kBlockedByChallenge), 0,
                        true);
  }
  return CallOutcome{std::move(hits), false, 0, {}, "html"};
}

CallOutcome ask_instance(const InstanceCall& call) {
  net::PreparedRequest prepared = searx_request(call.endpoint, call.query, call.timings.client_timeout);
  auto client = net::HttpClient::create(std::move(prepared.client));
  if (!client) return CallOutcome{std::unexpected(client.error()), false, 0, innermost_cause(client.error())};
  if (recent(recall(call.endpoint).json_refused)) return html_search(call, *client, std::nullopt, std::nullopt);

  net::Request& request = prepared.request;
  request.cancel = call.cancel;
  const std::string prefix = "SearX endpoint " + call.endpoint + " ";
  for (int attempt = 1;; ++attempt) {
    auto response = client->get(request);
    if (!response) {
      std::string message = prefix + "request error " + attempt_text(attempt) + ": " + response.error().message;
      if (attempt < call.attempts && call.cancel.sleep_for(backoff(call.timings.request_error_delay, attempt))) {
        continue;
      }
      return failed_call(std::move(message), innermost_cause(response.error()));
    }
    const int status = response->status;
    if (redirected_to(*response, request.url, front_page_of(call.endpoint))) {
      remember(call.endpoint, &InstanceMemory::json_refused);
      // The front page it was sent to carries the link token: no need to ask for it again.
      auto front_page = net::read_response_text_limited(std::move(*response), kSearxBodyLimit);
      return html_search(call, *client, "a redirect to its front page",
                         front_page ? std::optional(std::move(*front_page)) : std::nullopt);
    }
    if (status == kForbidden || status == kTooManyRequests) {
      remember(call.endpoint, &InstanceMemory::json_refused);
      return html_search(call, *client, "HTTP " + net::status_text(status), std::nullopt);
    }
    if (!response->success()) {
      // Only for the message: an error page that does not arrive promptly is read as empty,
      // so that a stalled one cannot eat the caller's budget.
      std::string body = net::read_response_text_limited(std::move(*response), kSearxBodyLimit,
                                                         net::deadline_after(call.timings.error_body_wait))
                             .value_or("");
      std::string message = prefix + "HTTP " + net::status_text(status) + " " + attempt_text(attempt) + ": " +
                            summarize_for_error(body);
      const auto unit = retry_unit_for_status(status, call.timings);
      if (unit && attempt < call.attempts && call.cancel.sleep_for(backoff(*unit, attempt))) continue;
      return failed_call(std::move(message), net::status_text(status), status);
    }
    // A body over the page limit is this instance's error, not a reason to grow memory.
    auto body = net::read_response_text_limited(std::move(*response), kSearxBodyLimit);
    if (!body) {
      return failed_call("Invalid SearXNG JSON from " + call.endpoint + ": " + body.error().message,
                          body.error().message);
    }
    auto hits = parse_searx_response(*body, call.endpoint, call.cap);
    if (!hits) {
      return failed_call("Invalid SearXNG JSON from " + call.endpoint + ": " + hits.error().message,
                          "not a JSON answer");
    }
    return CallOutcome{std::move(*hits)};
  }
}

}  // namespace

void forget_searx_instances() {
  instance_memories().with([](auto& entries) { entries.clear(); });
}

Result<std::vector<SearchResult>> web_search_single_endpoint(std::string_view endpoint_text, std::string_view query,
                                                             std::size_t cap, const net::CancelToken& cancel,
                                                             const SearxTimings& timings) {
  return ask_instance({strip_trailing_slashes(endpoint_text), std::string(query), cap, cancel, timings,
                       kSearxAttempts})
      .results;
}

Result<std::vector<SearchResult>> searx_search_broker(const std::vector<std::string>& endpoints,
                                                      std::string_view query, std::size_t cap, std::size_t fan_out,
                                                      const net::CancelToken& cancel, const SearxTimings& timings,
                                                      const net::CancelToken& search) {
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
    jobs.emplace_back(ranked[i], start_endpoint_job(ranked[i], std::string(query), cap, timings, cancel, search));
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
  return [endpoints, search = context.search](const std::string& query, std::size_t cap,
                                              const net::CancelToken& cancel) {
    return searx_search_broker(*endpoints, query, cap, kSearchFanOut, cancel, {}, search);
  };
}

// Every instance of the pool, asked as a search asks it but without retries: a refusal
// of the JSON search still moves on to the HTML page, and a refusal there is a block.
std::vector<ProbeRequest> probe_pool(const SearchContext& context, std::string_view query) {
  std::vector<ProbeRequest> rows;
  for (const auto& endpoint : resolve_searx_endpoints(context.endpoint)) {
    ProbeRequest row{.kind = "searxng", .service = "searxng"};
    row.request.url = searx_request(endpoint, query, SearxTimings{}.client_timeout).request.url;
    row.run = [endpoint = strip_trailing_slashes(endpoint), query = std::string(query)](
                  const net::CancelToken& cancel) {
      const SearxTimings timings;
      return probe_outcome(ask_instance({endpoint, query, kProbeResultLimit, cancel, timings, 1}), cancel);
    };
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
