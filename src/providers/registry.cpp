#include "providers/registry.hpp"

#include <algorithm>
#include <utility>

#include "providers/ahmia.hpp"
#include "providers/bing.hpp"
#include "providers/brave.hpp"
#include "providers/duckduckgo.hpp"
#include "providers/google_news.hpp"
#include "providers/searx.hpp"
#include "providers/wikipedia.hpp"
#include "providers/yahoo.hpp"

namespace discovery::providers {
namespace {

// Report order. Hosts, failure messages and the same-domain penalty depend on it.
constinit const WebProvider* const kRegistry[] = {
    &searx::kDescriptor,
    &wikipedia::kDescriptor,
    &google_news::kDescriptor,
    &brave::kDescriptor,
    &duckduckgo::kDescriptor,
    &bing::kDescriptor,
    &ahmia::kDescriptor,
    &yahoo::kDescriptor,
};

// The probe report lists these engines' rows first, in this order (the order its readers
// know); every other engine follows in report order.
constexpr std::string_view kProbeFirst[] = {"duckduckgo", "brave-html", "bing-rss", "news-rss", "wikipedia", "ahmia"};

// Likewise the tool catalogue's engine filter, by filter name: clients have read its list
// in this order since it was written.
constexpr std::string_view kCatalogueFirst[] = {"ahmia", "searxng", "brave", "duckduckgo", "bing", "wikipedia", "news"};

constexpr std::size_t kPerProviderMinimum = 3;

}  // namespace

std::span<const WebProvider* const> web_providers() { return kRegistry; }

namespace {

// The engines named in `first` in that order, then the others in report order.
std::vector<const WebProvider*> ordered_by(std::span<const std::string_view> first,
                                           std::string_view WebProvider::*name) {
  std::vector<const WebProvider*> ordered(std::begin(kRegistry), std::end(kRegistry));
  std::ranges::stable_sort(ordered, {}, [&](const WebProvider* engine) { return std::ranges::find(first, engine->*name) - first.begin(); });
  return ordered;
}

}  // namespace

std::vector<const WebProvider*> web_providers_in_probe_order() {
  return ordered_by(kProbeFirst, &WebProvider::report_name);
}

std::vector<const WebProvider*> web_providers_in_catalogue_order() {
  return ordered_by(kCatalogueFirst, &WebProvider::filter_name);
}

std::size_t per_provider_limit(std::size_t limit) {
  return std::min(std::max(limit / 2, kPerProviderMinimum), kPerProviderMaximum);
}

std::size_t clamp_to_provider_maximum(std::size_t limit) {
  return std::clamp<std::size_t>(limit, 1, kPerProviderMaximum);
}

ProbeRequest own_client_probe(std::string service, net::PreparedRequest prepared,
                              std::function<std::size_t(std::string_view body)> count) {
  return ProbeRequest{.service = std::move(service),
                      .client = std::move(prepared.client),
                      .request = std::move(prepared.request),
                      .count = std::move(count)};
}

std::string ProbeOutcome::text() const {
  switch (kind) {
    case Kind::Ok:
      return "ok";
    case Kind::Blocked:
      return "blocked";
    case Kind::Http:
      return "http " + std::to_string(status);
    case Kind::Error:
      return "error " + error;
    case Kind::Timeout:
      break;
  }
  return "timeout";
}

ProbeOutcome probe_outcome(const CallOutcome& call, const net::CancelToken& cancel) {
  if (cancel.cancelled()) return ProbeOutcome::timeout();
  if (call.results) {
    if (call.results->empty()) return ProbeOutcome::failed("no results");
    ProbeOutcome outcome = ProbeOutcome::ok(call.results->size());
    outcome.format = call.format;
    return outcome;
  }
  if (call.refused) return ProbeOutcome::blocked();
  if (call.status != 0) return ProbeOutcome::http(call.status);
  return ProbeOutcome::failed(call.cause);
}

}  // namespace discovery::providers

namespace discovery {

std::span<const EndpointDefault> web_endpoint_defaults() {
  static const std::vector<EndpointDefault> defaults = [] {
    std::vector<EndpointDefault> all;
    for (const providers::WebProvider* engine : providers::web_providers()) {
      all.insert(all.end(), engine->endpoints.begin(), engine->endpoints.end());
    }
    return all;
  }();
  return defaults;
}

}  // namespace discovery
