#pragma once
// The two queries the broker retries with when a pass finds nothing: one without filler
// words, one reduced to the news topics it names. Pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {

// Lower-cased words of at least 3 bytes, trimmed of non-word characters, in query order
// (repeats kept).
std::vector<std::string> query_words(std::string_view query);

// The query without request and function words (at most 10 words); with fewer than 3
// left, the query's own pieces of at least 3 bytes (at most 8, case kept). Absent when
// nothing is left.
std::optional<std::string> relax_search_query(std::string_view query);

// The topic keywords the query names, in keyword-list order, filled up with the query's
// other words unless 3 or more keywords matched; at most 7 words. Absent without words.
std::optional<std::string> topic_focus_query(std::string_view query);

}  // namespace discovery
