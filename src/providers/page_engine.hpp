#pragma once
// The shape most engines have: one request, one response. An engine states what only it
// knows (its names, its request, its parser) as a PageEngine; the search, the binding and
// the probe row follow from that here, the same for every engine. Engines with more flow
// (a second page, regions, a pool, a token) write their search themselves and use the
// parts they share with these (limits, messages, the challenge check).
#include <cstddef>
#include <string_view>

#include "common/settings.hpp"
#include "net/cancel.hpp"
#include "net/http.hpp"
#include "providers/registry.hpp"

namespace discovery::providers {

struct PageEngine {
  // Its report name: failures read "<label> provider failed: HTTP <status>" and
  // "<label> provider returned no results".
  std::string_view label;
  std::string_view probe_service;  // its row in the live probe
  // The request for a query; `max` is the most results the call may return.
  net::PreparedRequest (*request)(const Settings& settings, std::string_view query, std::size_t max);
  // The results of one answer, at most `max`; an answer that is none at all is an error.
  ProviderResult (*parse)(const Settings& settings, std::string_view body, std::size_t max);
  // A page that gives nothing is "returned no results", or a block when it is a bot
  // challenge; an API that answers with no hits simply has none.
  bool empty_is_failure = true;
};

// One search: the request, the bounded answer, the parser; at most `limit` results,
// clamped to 1..kPerProviderMaximum.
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

}  // namespace discovery::providers
