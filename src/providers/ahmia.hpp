#pragma once
// Ahmia, the search engine for Tor onion services: its onion search page over Tor when
// Tor is preferred and running, its clearnet page otherwise.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/search_result.hpp"
#include "providers/providers.hpp"

namespace discovery::providers::ahmia {

extern const WebProvider kDescriptor;

// One search: the onion page over Tor when Tor is preferred and running, the clearnet
// page otherwise; at most min(limit, 40) results. Ahmia answers a search only with the
// hidden field of its own search form (see ahmia::FormToken), which is taken from its
// front page first and kept for later searches of the process.
ProviderResult search(const Settings& settings, const TransportLayer& transport, std::string_view query,
                      std::size_t limit, bool prefer_tor, const net::CancelToken& cancel);

// Form-data encoding of a query value, as a browser submits Ahmia's search form:
// ASCII letters, digits and "*-._" stay, a space becomes "+", every other byte "%XX".
std::string form_encode(std::string_view text);

// The hidden field of Ahmia's search form: a name and a value of a few hex digits that
// change every minute and stay valid for an hour. A search without a valid pair is sent
// back to the front page.
struct FormToken {
  std::string name;
  std::string value;
  bool operator==(const FormToken&) const = default;
};

// The first hidden input of the page's search form, if it has one.
std::optional<FormToken> find_form_token(std::string_view page);

// endpoint?q=<form-encoded query>, then the form token's pair when there is one.
std::string search_url(std::string_view endpoint, std::string_view query,
                       const std::optional<FormToken>& token = std::nullopt);

// Results of one result page, at most min(limit, 40): the page's result elements, or its
// list items on a page that marks none. A link through Ahmia's redirect gives the address
// it redirects to; other relative links are appended to `endpoint` without its trailing
// slashes. Every result carries `endpoint` and `via`.
std::vector<SearchResult> parse_results(std::string_view page, std::size_t limit, std::string_view endpoint,
                                        std::string_view via);

// Forgets the form tokens this process keeps.
void forget_form_tokens();

}  // namespace discovery::providers::ahmia
