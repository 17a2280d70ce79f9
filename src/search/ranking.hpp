#pragma once
// Merging the hits of one pass: duplicates out, a relevance score for every survivor,
// best first, hits that mention no query term dropped. Pure functions.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"

namespace discovery {

// De-duplication key of a URL: the serialisation without fragment and trailing slashes,
// lower-cased, with "http://" read as "https://". Unparsable texts key as themselves,
// trimmed and lower-cased.
std::string normalize_url_key(std::string_view url);

// Lower-cased query words of at least 3 bytes, distinct, at most 12.
std::vector<std::string> query_terms(std::string_view query);

// Share of the terms found in the lower-cased text, scaled to 0..0.9.
double query_overlap_score(std::string_view text, const std::vector<std::string>& terms);

// Base of every score: how good a provider's hits tend to be.
double provider_weight(std::string_view provider);

// De-duplicates by URL key (first wins), scores, sorts (score, then domain, then title),
// drops hits without any query term and keeps at most `limit`.
std::vector<SearchResult> rank_and_dedup(std::vector<SearchResult> results, std::size_t limit,
                                         std::string_view query);

}  // namespace discovery
