#pragma once
// English Wikipedia's full-text search through its JSON API: article links by page id,
// with the highlighted snippets turned into plain text.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "providers/page_engine.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::wikipedia {

extern const WebProvider kDescriptor;
// Its search: the API's hits for the query, at most min(limit, 20) asked for
// (`page_engine_search`).
extern const PageEngine kEngine;

// "srlimit": the limit clamped to 1..20.
std::size_t search_limit(std::size_t limit);

// endpoint?action=query&list=search&srsearch=<query>&utf8=&format=json&srlimit=<n>
std::string search_url(std::string_view endpoint, std::string_view query, std::size_t limit);

// The API request for a query to the API at `endpoint`.
PreparedRequest search_request(std::string_view endpoint, std::string_view query, std::size_t limit);
// The origin article links are built on: "https://en.wikipedia.org" for the API at
// "https://en.wikipedia.org/w/api.php". Empty when the setting is not a URL.
std::string article_origin(std::string_view endpoint);

// Hits of one API answer, skipping page id 0, at most min(limit, 40). A body that is not
// a search response (bad JSON, a member of the wrong type) is an error; an answer without
// "query" (the API's error documents) is an empty list.
ProviderResult parse_results(std::string_view json_text, std::size_t limit, std::string_view article_origin);

}  // namespace discovery::providers::wikipedia
