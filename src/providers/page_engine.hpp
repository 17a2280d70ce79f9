#pragma once
// The shape most engines have: one request, one response. An engine states what only it
// knows (its names, its address, its request, its parser) as a PageEngine; the search,
// the binding, the probe row and the descriptor follow from that here, the same for every
// engine. Engines with more flow (a second page, regions, a pool, a token) write their
// search themselves and use the parts they share with these (limits, messages, the
// challenge check).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/settings.hpp"
#include "net/cancel.hpp"
#include "net/http.hpp"
#include "providers/registry.hpp"

namespace discovery::providers {

// What a page engine's results carry as their `endpoint` when it states nothing else: the
// address asked, as it is.
inline std::string endpoint_as_asked(std::string_view endpoint) { return std::string(endpoint); }

struct PageEngine {
  // Its report name and the label its score rule claims: failures read "<label> provider
  // failed: HTTP <status>" and "<label> provider returned no results".
  std::string_view label;
  // What people call it: the engine filter's entry, the time-out message, its probe row.
  std::string_view name;
  // The settings key of the address it asks, with its default.
  EndpointDefault endpoint;
  // The request for a query at that address; `max` is the most results the call may return.
  net::PreparedRequest (*request)(std::string_view endpoint, std::string_view query, std::size_t max);
  // The results of one answer from that address, at most `max`; an answer that is none at
  // all is an error. Only an engine whose result addresses are built on the address asked
  // reads `endpoint`; the search, not the parser, stamps it on the results.
  ProviderResult (*parse)(std::string_view body, std::size_t max, std::string_view endpoint);
  // What the results carry as their `endpoint`, from the address asked; none: nothing.
  std::string (*result_endpoint)(std::string_view endpoint) = endpoint_as_asked;
  // A page that gives nothing is "returned no results", or a block when it is a bot
  // challenge; an API that answers with no hits simply has none.
  bool empty_is_failure = true;
};

// One search: the request, the bounded answer, the parser; at most `limit` results,
// clamped to 1..kPerProviderMaximum, each stamped with the engine's `result_endpoint`.
ProviderResult page_engine_search(const PageEngine& engine, const Settings& settings, std::string_view query,
                                  std::size_t limit, const net::CancelToken& cancel);

// The engine's one probe row: its request, counted by its parser.
std::vector<ProbeRequest> page_engine_probe(const PageEngine& engine, const SearchContext& context,
                                            std::string_view query);

// The descriptor's bind and probe for an engine of this shape.
template <const PageEngine& Engine>
ProviderCall bind_page_engine(const SearchContext& context) {
  return [settings = context.settings](const std::string& query, std::size_t limit, const net::CancelToken& cancel) {
    return page_engine_search(Engine, *settings, query, limit, cancel);
  };
}

template <const PageEngine& Engine>
std::vector<ProbeRequest> probe_page_engine(const SearchContext& context, std::string_view query) {
  return page_engine_probe(Engine, context, query);
}

// What a page engine's descriptor says besides its PageEngine: how the ranking weighs its hits.
struct PageEngineRank {
  double weight = 0;
  bool exact_label = false;  // its hits' provider must equal its label (ScoreRule::exact)
};

// The descriptor of a page engine: its names and its address from the PageEngine, its search
// and probe row bound to it, under the standard call limit and time-out.
template <const PageEngine& Engine>
constexpr WebProvider page_engine_descriptor(PageEngineRank rank) {
  return WebProvider{.report_name = Engine.label,
                     .filter_name = Engine.name,
                     .timeout_name = Engine.name,
                     .score = {.label = Engine.label, .exact = rank.exact_label, .weight = rank.weight},
                     .endpoints = std::span<const EndpointDefault>(&Engine.endpoint, 1),
                     .bind = bind_page_engine<Engine>,
                     .probe = probe_page_engine<Engine>};
}

}  // namespace discovery::providers
