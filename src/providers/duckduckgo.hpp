#pragma once
// DuckDuckGo's two script-free result pages: the "lite" page first, the "html" page when
// lite gives nothing, and a last-resort scan of every link on the html page.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"
#include "common/settings.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::duckduckgo {

extern const WebProvider kDescriptor;

// One search: the lite page, else the html page; at most min(limit, 40) results (at least 1).
ProviderResult search(const Settings& settings, std::string_view query, std::size_t limit,
                      const net::CancelToken& cancel);

// The DuckDuckGo origin ("https://duckduckgo.com"): scheme, host and port of the html
// endpoint. Relative "/l/?" redirect links are completed against it. Empty when the
// setting is not a URL.
std::string origin_of(const Settings& settings);

// The target of a result href: absolute http(s) links that parse, as they are (trimmed);
// DuckDuckGo's "/l/?" redirect links (also "//<origin host>/l/?...") decoded to their "uddg"
// target, which must be one of those; an empty text for anything else.
std::string normalize_duckduckgo_href(std::string_view href, std::string_view origin);

// The request for one of the two pages (`endpoint` is the lite or the html endpoint),
// asked as a browser asks: DuckDuckGo answers bots differently.
PreparedRequest page_request(std::string_view endpoint, std::string_view query);

// Lite page: "a.result-link" links paired by position with "td.result-snippet" cells.
// `endpoint` is the label the results carry (the lite endpoint without trailing slash).
std::vector<SearchResult> parse_lite_results(std::string_view page, std::size_t max, std::string_view origin,
                                             std::string_view endpoint);

// Html page: "a.result__a" links with the ".result__snippet" beside them; when none is
// usable, every "a[href]" whose title has at least 12 bytes ("duckduckgo-html-fallback").
std::vector<SearchResult> parse_html_results(std::string_view page, std::size_t max, std::string_view origin,
                                             std::string_view endpoint);

}  // namespace discovery::providers::duckduckgo
