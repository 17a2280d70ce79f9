/*
 * Searches torrent indexes one after another, each through its mirrors, until enough rows are
 * collected. The catalogue search gives each chosen index a task with its own time limit; inside
 * it the routes are tried in turn, and each fetched body goes to the YTS or the HTML parser. A
 * failure at one level is a returned error that makes the level above move on to the next route or
 * index. The cancel token is handed down through every step.
 */
#include "torrent/mirror_search.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "common/challenge.hpp"
#include "common/text.hpp"
#include "net/http.hpp"
#include "net/task.hpp"
#include "torrent/text_helpers.hpp"
#include "torrent/yts.hpp"

namespace discovery {
namespace {

using MirrorResults = Result<std::vector<MirrorTorrentResult>>;

// The address travels with the body because the parsers record it as the source of each row.
struct Fetched {
  std::string url;
  std::string body;
};

// GET, status check and the bounded read shared by the HTML pages and the YTS API.
Result<Fetched> fetch_page(const net::HttpClient& client, std::string url, std::string_view provider_id,
                           const net::CancelToken& cancel) {
  net::Request request;
  request.url = url;
  request.body_limit = net::kPageBodyLimit;
  request.cancel = cancel;
  auto response = client.get(request);
  if (!response) return std::unexpected(response.error());
  if (!response->success()) {
    return fail("provider " + std::string(provider_id) + " returned HTTP " + net::status_text(response->status));
  }
  auto body = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit);
  if (!body) return std::unexpected(body.error());
  return Fetched{std::move(url), std::move(*body)};
}

}  // namespace

// The order of the list is the order of the attempts: onion, then proxy, then clearnet. Onion
// mirrors are left out altogether unless Tor is both asked for and available.
std::vector<ProviderRoute> build_provider_routes(const TorrentProvider& provider, const MirrorSearchContext& context,
                                                 bool use_tor, const net::CancelToken& cancel) {
  std::vector<ProviderRoute> routes;
  if (use_tor && context.transport->tor_available) {
    for (const auto& mirror : provider.onion_mirrors) routes.push_back({mirror, "onion", true});
  }
  for (const auto& mirror : provider.proxy_mirrors) routes.push_back({mirror, "proxy", false});
  for (const auto& mirror : provider.clearnet_mirrors) {
    const std::string host = extract_host(mirror);
    std::string label = "clearnet";
    // The look-up only chooses the label. A failed, skipped or cancelled one still leaves the
    // mirror in the list, as "clearnet".
    if (context.resolve_host && !cancel.cancelled()) {
      auto addresses = context.resolve_host(host, cancel);
      // The first address must differ from the host itself, so a mirror given as a bare IP that
      // resolves to the same text stays "clearnet".
      if (addresses && !addresses->empty() && addresses->front() != host) label = "clearnet-doh";
    }
    routes.push_back({mirror, std::move(label), false});
  }
  return routes;
}

MirrorResults fetch_provider_results(std::string_view query, const ProviderRoute& route,
                                     const TorrentProvider& provider, const MirrorSearchContext& context,
                                     std::size_t max_results, bool with_magnets, const net::CancelToken& cancel) {
  const net::HttpClient* client = &context.transport->clearnet_client;
  // Records which client is really used; the reported via and the default detail-page fetcher
  // follow this, not the route's own flag.
  bool through_tor = false;
  if (route.tor && context.transport->tor_client) {
    client = &*context.transport->tor_client;
    through_tor = true;
  }
  const std::string via = through_tor ? "tor" : route.route;

  // JSON styles have no row selector and skip the page parser, so with_magnets and the detail
  // look-up play no part on this branch.
  if (style_rules(provider.search.kind).json_api) {
    auto page = fetch_page(*client, yts_api_url(route.base_url, query, max_results), provider.id, cancel);
    if (!page) return std::unexpected(page.error());
    return parse_yts_results(page->body, provider.id, route.base_url, page->url, via, max_results);
  }

  auto page = fetch_page(*client, build_search_url(route.base_url, provider, query), provider.id, cancel);
  if (!page) return std::unexpected(page.error());
  // A fetcher supplied in the context takes precedence; the guarded one is made only when there is
  // none.
  const DetailPageGet get = context.detail_get ? context.detail_get : guarded_detail_get(through_tor);
  MagnetCache* cache = context.magnet_cache;
  // Captures locals by reference, so it may be called only while this function runs. The parser
  // call below is where it is used.
  const DetailMagnetLookup detail = [&](const std::string& detail_url) {
    return fetch_detail_magnets(detail_url, *client, cache, get, cancel);
  };
  ResultPageInput input;
  input.html = page->body;
  input.style = provider.search.kind;
  input.provider_id = provider.id;
  input.mirror_base = route.base_url;
  input.index_mirrors = all_mirrors(provider);
  input.search_url = page->url;
  input.query = query;
  input.via = via;
  input.max_results = max_results;
  input.with_magnets = with_magnets;
  input.cancel = cancel;
  auto results = parse_html_results(input, detail);
  // A mirror that answers with a bot check instead of results failed; it did not find nothing.
  // Asked only of a page without rows: real result pages carry Cloudflare's passive script.
  if (results.empty() && looks_like_bot_challenge(page->body)) {
    return fail("provider " + provider.id + " returned no results: " + std::string(kBlockedByChallenge));
  }
  return results;
}

// The first route that yields rows wins, and rows from different routes are never merged. An empty
// answer counts as a miss and the next route is tried.
MirrorResults search_single_provider(const TorrentProvider& provider, const MirrorSearchContext& context,
                                     std::string_view query, std::size_t max_results, bool use_tor,
                                     bool with_magnets, const net::CancelToken& cancel) {
  std::optional<Error> last_error;
  for (const auto& route : build_provider_routes(provider, context, use_tor, cancel)) {
    if (cancel.cancelled()) break;
    auto results = fetch_provider_results(query, route, provider, context, max_results, with_magnets, cancel);
    if (!results) {
      last_error = results.error();
      continue;
    }
    if (!results->empty()) return results;
  }
  // An error outranks an empty answer, whatever their order: if the first route returns HTTP 503
  // and the second an empty list, the caller gets the 503. Of several errors the latest is kept.
  if (last_error) return std::unexpected(*last_error);
  return fail("provider " + provider.id + " returned no results");
}

MirrorResults search_mirror_catalog(const std::vector<TorrentProvider>& catalog, const MirrorSearchContext& context,
                                    std::string_view query, std::size_t max_results,
                                    const std::optional<std::vector<std::string>>& filter, bool use_tor,
                                    bool with_magnets, const net::CancelToken& cancel) {
  // Names are trimmed and lowercased, then matched against both id and display name. Unknown names
  // are ignored, and a filter that is present but empty selects no index, so the search ends as
  // "no results".
  std::set<std::string> wanted;
  if (filter) {
    for (const auto& name : *filter) wanted.insert(to_lower_unicode(trim(name)));
  }
  // With a filter the budget covers the whole catalogue, so the filter alone decides what is
  // searched.
  std::size_t budget = filter ? catalog.size() : kMirrorProviderBudget;
  const std::size_t threshold = std::min(max_results, kMirrorResultThreshold);

  std::vector<MirrorTorrentResult> collected;
  for (const auto& provider : catalog) {
    if (budget == 0 || cancel.cancelled()) break;
    if (filter && !wanted.contains(to_lower_unicode(provider.id)) && !wanted.contains(to_lower_unicode(provider.name))) {
      continue;
    }
    // Spent only on indexes that are really started, after the filter has had its say; one that
    // fails or times out uses its share too.
    --budget;
    // The entry's thread owns copies of everything it reads. Its token is linked to ours:
    // once our caller gives up, the entry is cancelled and no longer waited for.
    const auto deadline = net::Clock::now() + context.provider_timeout;
    // Each task is waited for before the next begins, so the time limits add up: three indexes
    // that hang cost three full time-outs.
    net::Task<MirrorResults> task(
        [provider, context, query = std::string(query), max_results, use_tor,
         with_magnets](const net::CancelToken& token) -> MirrorResults {
          try {
            return search_single_provider(provider, context, query, max_results, use_tor, with_magnets, token);
          } catch (const std::exception& error) {
            // An exception becomes an ordinary failed result, so one broken index is skipped like
            // any other.
            return fail(std::string("provider ") + provider.id + " failed: " + error.what());
          }
        },
        cancel.linked());
    auto outcome = task.wait_until(deadline);
    // Two layers are checked: no outcome means the time ran out or the caller cancelled, and an
    // outcome may itself hold an error. Both are passed over and their messages dropped, which is
    // why the final error is a general one.
    if (!outcome || !*outcome) continue;
    for (auto& result : **outcome) collected.push_back(std::move(result));
    // All rows of an index are added before this check, so the list can exceed the threshold: at a
    // threshold of 5, two indexes with 4 rows each return 8. With max_results 0 the first index
    // that succeeds ends the loop.
    if (collected.size() >= threshold) break;
  }
  if (collected.empty()) return fail("mirror catalog returned no results");
  return collected;
}

}  // namespace discovery
