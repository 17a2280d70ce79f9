#include "providers/page_engine.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "providers/providers.hpp"

namespace discovery::providers {

ProviderResult page_engine_search(const PageEngine& engine, const Settings& settings, std::string_view query,
                                  std::size_t limit, const net::CancelToken& cancel) {
  const std::size_t max = clamp_to_provider_maximum(limit);
  const std::string& endpoint = settings.endpoint(engine.endpoint.key);
  auto body = fetch_prepared(engine.request(endpoint, query, max), cancel, failed_prefix(engine.label));
  if (!body) return std::unexpected(std::move(body.error()));
  auto results = engine.parse(*body, max, endpoint);
  if (!results) return results;
  if (results->empty() && engine.empty_is_failure) {
    return no_results_error(no_results_message(engine.label), *body);
  }
  if (engine.result_endpoint) {
    const std::string stamp = engine.result_endpoint(endpoint);
    for (SearchResult& result : *results) result.endpoint = stamp;
  }
  return results;
}

std::vector<ProbeRequest> page_engine_probe(const PageEngine& engine, const SearchContext& context,
                                            std::string_view query) {
  const std::string& endpoint = context.settings->endpoint(engine.endpoint.key);
  return {own_client_probe(std::string(engine.name), engine.request(endpoint, query, kProbeResultLimit),
                           [&engine, endpoint](std::string_view body) {
                             auto results = engine.parse(body, kProbeResultLimit, endpoint);
                             return results ? results->size() : 0;
                           })};
}

}  // namespace discovery::providers
