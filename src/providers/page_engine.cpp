#include "providers/page_engine.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "providers/providers.hpp"

namespace discovery::providers {

ProviderResult page_engine_search(const PageEngine& engine, const Settings& settings, std::string_view query,
                                  std::size_t limit, const net::CancelToken& cancel) {
  const std::size_t max = clamp_to_provider_maximum(limit);
  auto body = fetch_prepared(engine.request(settings, query, max), cancel, failed_prefix(engine.label));
  if (!body) return std::unexpected(std::move(body.error()));
  auto results = engine.parse(settings, *body, max);
  if (results && results->empty() && engine.empty_is_failure) {
    return no_results_error(no_results_message(engine.label), *body);
  }
  return results;
}

std::vector<ProbeRequest> page_engine_probe(const PageEngine& engine, const SearchContext& context,
                                            std::string_view query) {
  return {own_client_probe(std::string(engine.probe_service),
                           engine.request(*context.settings, query, kProbeResultLimit),
                           [&engine, settings = context.settings](std::string_view body) {
                             auto results = engine.parse(*settings, body, kProbeResultLimit);
                             return results ? results->size() : 0;
                           })};
}

}  // namespace discovery::providers
