#pragma once
// Helpers shared by the web providers' fetches and parsers. Each provider lives in its
// own file: a pure parser, a thin fetch (build the request, send it, check the status,
// call the parser) and its descriptor (registry.hpp). Every call builds and drops its
// own client, except Ahmia, which uses the shared transport clients.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "common/settings.hpp"
#include "html/html.hpp"
#include "net/cancel.hpp"
#include "net/http.hpp"
#include "providers/registry.hpp"
#include "transport/transport.hpp"

namespace discovery::providers {

// The browser-like agent that the scraped HTML engines get (they serve bots other pages).
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0 Safari/537.36";
inline constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.8";

// A provider's own client: the given agent and the 15-second whole-request time-out.
net::ClientConfig provider_client_config(std::string user_agent);

using net::fetch_prepared;
using net::PreparedRequest;

// The request for a result page that a service serves as it should only to browsers
// (scripted clients get a challenge or other markup): a client of its own with the browser
// agent, compressed answers announced and decoded (so the parser sees HTML and the page
// limit counts decoded bytes), English asked first, and the page limit.
PreparedRequest browser_page_request(std::string url);

using net::fetch_page_text;

// "<label> provider failed" (followed by ": HTTP <status>" and the like) and "<label>
// provider returned no results": the two messages every engine's report is made of.
std::string failed_prefix(std::string_view label);
std::string no_results_message(std::string_view label);

// The provider's "returned no results" message for a page that gave nothing, with
// ": blocked by a bot challenge page" added when the page is a challenge or captcha
// rather than an empty result page, so that a block is not taken for an empty search.
std::unexpected<Error> no_results_error(std::string_view message, std::string_view page);

// What every result of one page or feed carries besides its own title, address and text.
struct ResultLabel {
  std::string_view engine{};
  std::string_view provider{};
  std::string_view via = "clearnet";
  std::optional<std::string_view> endpoint{};
};

// A result with the label's members and the address's host as its source domain.
SearchResult labelled_result(std::string title, std::string url, std::string content, const ResultLabel& label);

// The element's descendant text pieces joined with single spaces, then trimmed.
std::string joined_text(const html::Element& element);
// The same for pieces already taken.
std::string joined_text(const std::vector<std::string>& pieces);
// The element's text as a browser shows it: its descendant text pieces run together (a
// highlighted word is an element of its own, not a word apart), white space collapsed.
std::string shown_text(const html::Element& element);

// True when the answer is `page` (query and fragment aside) reached by following redirects
// from `requested`: how a service turns a search away to its front page instead of saying
// so in a status (SearXNG's limiter, Ahmia's form token check).
bool redirected_to(const net::Response& response, std::string_view requested, std::string_view page);

// A failed engine call: its message, and the few words the live probe shows.
CallOutcome failed_call(std::string message, std::string cause, int status = 0, bool refused = false);
// The innermost cause of an error ("Could not connect to server" rather than the address).
std::string innermost_cause(const Error& error);

// The text without any trailing "/".
std::string_view trim_trailing_slashes(std::string_view text);

}  // namespace discovery::providers
