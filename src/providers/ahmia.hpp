#pragma once
// Ahmia, the search engine for Tor onion services: its onion search page over Tor when
// Tor is preferred and running, its clearnet page otherwise.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"
#include "providers/providers.hpp"

namespace discovery::providers {

// One search: the onion page over Tor when Tor is preferred and running, the clearnet
// page otherwise; at most min(limit, 40) results.
ProviderResult ahmia_search(const Settings& settings, const TransportLayer& transport, std::string_view query,
                            std::size_t limit, bool prefer_tor, const net::CancelToken& cancel);

}  // namespace discovery::providers

namespace discovery::providers::ahmia {

extern const WebProvider kDescriptor;

// Form-data encoding of a query value, as a browser submits Ahmia's search form:
// ASCII letters, digits and "*-._" stay, a space becomes "+", every other byte "%XX".
std::string form_encode(std::string_view text);

// endpoint?q=<form-encoded query>
std::string search_url(std::string_view endpoint, std::string_view query);

// Results of one result page, at most min(limit, 40). Relative links are appended to
// `endpoint` without its trailing slashes; every result carries `endpoint` and `via`.
std::vector<SearchResult> parse_results(std::string_view page, std::size_t limit, std::string_view endpoint,
                                        std::string_view via);

}  // namespace discovery::providers::ahmia
