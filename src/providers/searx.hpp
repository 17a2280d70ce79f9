#pragma once
// SearXNG instances through their JSON search interface, or their HTML result page where
// they refuse JSON. The healthiest few are asked in parallel; the rest one by one only
// when those brought nothing. Every outcome goes to the endpoint health table, so later
// searches prefer instances that answered well. Always direct, never through Tor.
//
// Public instances run a limiter in front of the search: it refuses (429) a client whose
// Accept does not admit HTML, whose Accept-Encoding names neither gzip nor deflate or
// whose Accept-Language is empty, and it counts a client as suspicious until that client
// has loaded the link token the instance's pages carry (a stylesheet link
// "/client<token>.css"); suspicious clients are soon sent back to the front page. Most
// public instances do not serve JSON at all (403). So a refusal of the JSON search is not
// retried: the instance's front page and its link token are loaded, then its HTML result
// page is read. The process remembers, per instance, that it refused JSON and when its
// token was loaded, so a long-running server goes straight to the HTML page.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "net/cancel.hpp"
#include "net/http.hpp"
#include "providers/registry.hpp"

namespace discovery::providers {

// Time limits of the SearXNG calls; the defaults are the real ones, tests scale them.
struct SearxTimings {
  std::chrono::milliseconds client_timeout{15000};  // one whole request
  // Back-off units before a retry, multiplied by min(2^(attempt-1), 6).
  std::chrono::milliseconds request_error_delay{500};  // not sent, no response
  std::chrono::milliseconds server_error_delay{700};   // 500, 502, 503, 504
  std::chrono::milliseconds edge_error_delay{500};     // 520..524 (CDN in front of the instance)
  // How long the body of an error status may take to arrive; it only feeds the message.
  std::chrono::milliseconds error_body_wait{1000};
};

namespace searx {
extern const WebProvider kDescriptor;
}  // namespace searx

// What the pool may return per instance in a search: three times the limit, at most 40.
std::size_t searx_result_cap(std::size_t limit);

inline constexpr int kSearxAttempts = 3;
inline constexpr std::size_t kSearxMaxHitsPerEndpoint = kPerProviderMaximum;
inline constexpr std::size_t kSearxBodyLimit = 1'500'000;

// Pure parser of one instance's answer: hits whose "url" is a URL, at most
// min(cap, 40), mapped to results of this endpoint. A member that is present but not a
// text (null included) makes the whole answer invalid; the error describes why.
Result<std::vector<SearchResult>> parse_searx_response(std::string_view body, std::string_view endpoint,
                                                       std::size_t cap);

// One instance's request: JSON answers in English, under the given client time-out.
net::PreparedRequest searx_request(std::string_view endpoint, std::string_view query,
                                   std::chrono::milliseconds client_timeout);

// Pure parser of an instance's HTML result page: the results of its result list in page
// order (title, address, snippet, the first upstream engine), at most min(cap, 40).
std::vector<SearchResult> parse_searx_html(std::string_view page, std::string_view endpoint, std::size_t cap);

// The absolute address of the link token a page carries ("/client<16 letters or
// digits>.css", resolved against `page_url`), if it carries one.
std::optional<std::string> find_link_token(std::string_view page, std::string_view page_url);

// Forgets what this process learnt about instances (JSON refused, token loaded).
void forget_searx_instances();

// One line for error messages: white space collapsed, at most 180 characters (+ "..."),
// "(empty body)" when nothing is left.
std::string summarize_for_error(std::string_view body);

// One instance, up to three attempts with back-off on request errors, 5xx and the 52x
// statuses. A refusal (403, 429, a redirect to the front page) moves on to the HTML page
// at once. `cancel` abandons the request in flight and any back-off wait.
Result<std::vector<SearchResult>> web_search_single_endpoint(std::string_view endpoint, std::string_view query,
                                                             std::size_t cap, const net::CancelToken& cancel,
                                                             const SearxTimings& timings = {});

// The pool: `fan_out` instances in parallel, then the others one at a time until hits
// come back. Parallel endpoint tasks keep their own token, linked only to `search` (the
// whole search's): once `cancel` is set this call returns at once, those tasks run to
// their end and their outcomes are dropped (they never reach the health table); once
// `search` is set they stop. Fails with "all searx endpoints failed: ...".
Result<std::vector<SearchResult>> searx_search_broker(const std::vector<std::string>& endpoints,
                                                      std::string_view query, std::size_t cap, std::size_t fan_out,
                                                      const net::CancelToken& cancel,
                                                      const SearxTimings& timings = {},
                                                      const net::CancelToken& search = {});

}  // namespace discovery::providers
