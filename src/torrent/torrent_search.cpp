#include "torrent/torrent_search.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <utility>

#include "common/text.hpp"
#include "magnet/magnet_extract.hpp"
#include "net/deadlines.hpp"
#include "net/task.hpp"
#include "providers/searx.hpp"
#include "providers/searx_pool.hpp"
#include "search/fanout.hpp"
#include "search/ranking.hpp"
#include "state.hpp"
#include "torrent/mirror_search.hpp"
#include "magnet/magnet_text.hpp"
#include "torrent/text_helpers.hpp"
#include "torrent/archive.hpp"
#include "torrent/nyaa.hpp"

namespace discovery {
namespace {

// The shared state's clients, DoH resolver and magnet cache, for the mirror pass.
MirrorSearchContext mirror_search_context(const DiscoveryState& state) {
  MirrorSearchContext context;
  context.transport = &state.transport;
  const DohResolver* doh = &state.doh;
  context.resolve_host = [doh](std::string_view host, const net::CancelToken& cancel) {
    return doh->resolve(host, cancel);
  };
  context.magnet_cache = state.magnet_cache.get();
  return context;
}

// The most results a search returns, whatever it is asked.
constexpr std::size_t kMaxResults = 20;
// Each pass is asked for twice the results kept, so that de-duplication still leaves
// enough. Callers clamp the limit already; this cap only keeps the doubling from
// overflowing on an absurd one.
constexpr std::size_t kLimitCapBeforeDoubling = kMaxResults * 1000;
constexpr std::size_t kSearxCapMaximum = providers::kPerProviderMaximum;
constexpr std::size_t kSearxFanOut = 3;  // the same fan-out the web search uses
// SearXNG hits are pages about a torrent, not torrents: the first two are looked into for
// magnet links, at most three each, one after the other once every pass is done.
constexpr std::size_t kSearxMagnetResults = 2;
constexpr std::size_t kSearxMagnetLinks = 3;

// Order among sources: the richer a source's records, the earlier its results. Catalogue
// rows carry magnet links, sizes and counts; Nyaa's rows are torrents of one tracker;
// SearXNG's hits are pages about torrents; the Internet Archive's items are often not
// torrents at all; anything else (a SearXNG engine of its own name) comes last.
constexpr int kMirrorRank = 5;
constexpr int kNyaaRank = 4;
constexpr int kSearxRank = 3;
constexpr int kArchiveRank = 2;
constexpr int kOtherRank = 1;

constexpr std::string_view kMirrorEngine = "mirror-catalog";
constexpr std::string_view kSearxName = "searx";
constexpr std::string_view kFailedAcross = "torrent search failed across providers: ";
constexpr std::string_view kNoResults = "torrent search returned no results";

using Outcome = Result<std::vector<TorrentSearchResult>>;

// The passes in merge order, with the gate a provider filter must name and the prefix of
// their failures.
enum PassIndex : std::size_t { kMirrorPass, kNyaaPass, kSearxPass, kArchivePass, kPassCount };
constexpr std::array<std::string_view, kPassCount> kGates = {"mirror", "nyaa", "searx", "archive"};

std::string dedup_key(const TorrentSearchResult& result) {
  // Sources write one torrent's hash in either letter case (Nyaa in lower case, most
  // catalogue indexes in upper case), and some in base32 rather than hex.
  if (result.info_hash) return info_hash_key(*result.info_hash);
  if (!result.magnet_links.empty()) return normalize_magnet(result.magnet_links.front());
  return normalize_url_key(result.url);
}

std::string non_blank_or(const std::string& text, std::string_view fallback) {
  return trim(text).empty() ? std::string(fallback) : text;
}

}  // namespace

std::string normalize_torrent_query(std::string_view query) {
  const std::string_view trimmed = trim(query);
  if (trimmed.empty()) return "torrent";
  if (to_lower_unicode(trimmed).find("torrent") != std::string::npos) return std::string(trimmed);
  return std::string(trimmed) + " torrent";
}

std::set<std::string> provider_filter_set(const std::vector<std::string>& providers) {
  std::set<std::string> names;
  for (const auto& name : providers) {
    const std::string_view trimmed = trim(name);
    if (!trimmed.empty()) names.insert(to_lower_unicode(trimmed));
  }
  return names;
}

bool has_provider(const std::set<std::string>& names, std::string_view name) {
  if (names.empty()) return false;
  if (names.contains(std::string(name))) return true;
  // The filter holds names lower-cased (provider_filter_set); a gate written otherwise
  // still finds its entry.
  return names.contains(to_lower_unicode(name));
}

int torrent_engine_rank(std::string_view engine) {
  const std::string lower = to_lower_unicode(engine);
  if (lower.find("mirror") != std::string::npos) return kMirrorRank;
  if (lower.find("nyaa") != std::string::npos) return kNyaaRank;
  if (lower.find("searx") != std::string::npos) return kSearxRank;
  if (lower.find("archive") != std::string::npos) return kArchiveRank;
  return kOtherRank;
}

std::vector<TorrentSearchResult> dedup_torrent_results(std::vector<TorrentSearchResult> results, bool keep_magnets) {
  std::vector<TorrentSearchResult> kept;
  std::set<std::string> seen;
  for (auto& result : results) {
    std::string key = dedup_key(result);
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    if (!keep_magnets) result.magnet_links.clear();
    kept.push_back(std::move(result));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const TorrentSearchResult& a, const TorrentSearchResult& b) {
    const int rank_a = torrent_engine_rank(a.engine);
    const int rank_b = torrent_engine_rank(b.engine);
    if (rank_a != rank_b) return rank_a > rank_b;
    if (a.magnet_links.size() != b.magnet_links.size()) return a.magnet_links.size() > b.magnet_links.size();
    // Within a rank the cut to the limit keeps the best-seeded; unknown counts come last.
    if (a.seeds != b.seeds) return !b.seeds || (a.seeds && *a.seeds > *b.seeds);
    return a.title < b.title;
  });
  return kept;
}

TorrentSearchResult torrent_result_from_mirror(MirrorTorrentResult mirror, bool with_magnets) {
  TorrentSearchResult result;
  result.info_hash = first_info_hash(mirror.magnet_links);
  if (mirror.size) result.size_bytes = parse_size_bytes(*mirror.size);
  result.title = std::move(mirror.title);
  result.url = std::move(mirror.url);
  result.content = std::move(mirror.content);
  result.engine = std::string(kMirrorEngine);
  if (with_magnets) result.magnet_links = std::move(mirror.magnet_links);
  result.provider = std::move(mirror.provider);
  result.via = std::move(mirror.via);
  result.source_url = std::move(mirror.source_url);
  result.size = std::move(mirror.size);
  result.seeds = mirror.seeds;
  result.leeches = mirror.leeches;
  result.uploader = std::move(mirror.uploader);
  result.category = std::move(mirror.category);
  return result;
}

namespace {

// A SearXNG hit as a torrent result, without magnet links yet.
TorrentSearchResult torrent_result_from_searx(SearchResult hit) {
  TorrentSearchResult result;
  result.engine = non_blank_or(hit.engine, kSearxName);
  result.provider = std::string(kSearxName);
  result.via = non_blank_or(hit.via, kSearxName);
  result.source_url = hit.endpoint.value_or(std::string(kSearxName));
  result.title = std::move(hit.title);
  result.url = std::move(hit.url);
  result.content = std::move(hit.content);
  return result;
}

// The four passes as jobs in merge order, each converting its rows to torrent results on
// its own thread; a gated-off pass is an empty list at once.
std::vector<net::DeadlineJob<std::vector<TorrentSearchResult>>> pass_jobs(const TorrentPasses& passes,
                                                            const TorrentSearchRequest& request,
                                                            const TorrentSearchTimeouts& timeouts) {
  const std::string normalized = normalize_torrent_query(request.query);
  std::string trimmed(trim(request.query));
  if (trimmed.empty()) trimmed = normalized;
  const std::size_t doubled = std::min(request.max_results, kLimitCapBeforeDoubling) * 2;
  const std::set<std::string> filter = provider_filter_set(request.providers);
  std::optional<std::vector<std::string>> mirror_filter;
  if (!filter.empty()) mirror_filter.emplace(filter.begin(), filter.end());

  auto job = [](std::chrono::milliseconds timeout, std::string_view subject, auto work) {
    return net::DeadlineJob<std::vector<TorrentSearchResult>>{std::move(work), net::deadline_after(timeout),
                                                 net::exceeded_timeout_message(subject, timeout)};
  };
  std::vector<net::DeadlineJob<std::vector<TorrentSearchResult>>> jobs;
  jobs.push_back(job(timeouts.mirror, "mirror provider pass",
                     [call = passes.mirror, trimmed, doubled, mirror_filter, use_tor = request.use_tor,
                      with_magnets = request.with_magnets](const net::CancelToken& cancel) -> Outcome {
                       auto rows = call(trimmed, doubled, mirror_filter, use_tor, with_magnets, cancel);
                       if (!rows) return std::unexpected(std::move(rows.error()));
                       std::vector<TorrentSearchResult> results;
                       for (auto& row : *rows) results.push_back(torrent_result_from_mirror(std::move(row), with_magnets));
                       return results;
                     }));
  jobs.push_back(job(timeouts.nyaa, "nyaa provider", [call = passes.nyaa, trimmed, doubled](const net::CancelToken& c) {
    return call(trimmed, doubled, c);
  }));
  jobs.push_back(job(timeouts.searx, "torrent searx pass",
                     [call = passes.searx, endpoints = request.searx_endpoints, normalized,
                      cap = std::min(doubled, kSearxCapMaximum)](const net::CancelToken& cancel) -> Outcome {
                       auto hits = call(endpoints, normalized, cap, kSearxFanOut, cancel);
                       if (!hits) return std::unexpected(std::move(hits.error()));
                       std::vector<TorrentSearchResult> results;
                       for (auto& hit : *hits) results.push_back(torrent_result_from_searx(std::move(hit)));
                       return results;
                     }));
  jobs.push_back(job(timeouts.archive, "archive provider",
                     [call = passes.archive, trimmed, doubled](const net::CancelToken& c) {
                       return call(trimmed, doubled, c);
                     }));
  for (std::size_t pass = 0; pass < kPassCount; ++pass) {
    if (filter.empty() || has_provider(filter, kGates[pass])) continue;
    jobs[pass].work = [](const net::CancelToken&) -> Outcome { return std::vector<TorrentSearchResult>{}; };
  }
  return jobs;
}

// The first SearXNG hits' magnet links, one look-up after the other, each bounded; a
// failure only leaves the hit without links.
void add_searx_magnets(std::vector<TorrentSearchResult>& hits, const TorrentPasses& passes,
                       std::chrono::milliseconds timeout, const net::CancelToken& search) {
  if (!passes.magnets) return;
  for (std::size_t index = 0; index < std::min(hits.size(), kSearxMagnetResults); ++index) {
    if (search.cancelled()) return;
    net::Task<Result<std::vector<std::string>>> task(
        [call = passes.magnets, url = hits[index].url](const net::CancelToken& c) {
          try {
            return call(url, kSearxMagnetLinks, c);
          } catch (...) {
            return Result<std::vector<std::string>>(fail("magnet look-up failed"));
          }
        },
        search.linked());
    auto links = task.wait_for(timeout);
    if (links && *links) hits[index].magnet_links = std::move(**links);
  }
}

// Every pass's results in merge order; each failure as "<gate>: <message>".
std::vector<TorrentSearchResult> merge_passes(std::vector<Outcome> outcomes, std::vector<std::string>& errors) {
  std::vector<TorrentSearchResult> merged;
  for (std::size_t pass = 0; pass < outcomes.size(); ++pass) {
    if (!outcomes[pass]) {
      errors.push_back(std::string(kGates[pass]) + ": " + outcomes[pass].error().message);
      continue;
    }
    std::ranges::move(*outcomes[pass], std::back_inserter(merged));
  }
  return merged;
}

}  // namespace

Result<std::vector<TorrentSearchResult>> run_torrent_search(const TorrentPasses& passes,
                                                            const TorrentSearchRequest& request,
                                                            const TorrentSearchTimeouts& timeouts,
                                                            const net::CallControl& control) {
  net::DeadlineRun run{.cancel = control.cancel};
  if (control.progress) {
    auto progress = net::ProgressCounter::for_call(control);
    progress->expect(kPassCount);
    run.settled = [progress](std::size_t pass) { progress->step(std::string(kGates[pass])); };
  }
  auto ran = net::run_by_deadlines(pass_jobs(passes, request, timeouts), std::move(run));
  if (!ran || control.cancel.cancelled()) return fail(std::string(kTorrentSearchCancelled));
  auto outcomes = std::move(*ran);
  if (request.with_magnets && outcomes[kSearxPass]) {
    add_searx_magnets(*outcomes[kSearxPass], passes, timeouts.magnet, control.cancel);
    if (control.cancel.cancelled()) return fail(std::string(kTorrentSearchCancelled));
  }

  std::vector<std::string> errors;
  auto results = dedup_torrent_results(merge_passes(std::move(outcomes), errors), request.with_magnets);
  results.resize(std::min(results.size(), std::clamp<std::size_t>(request.max_results, 1, kMaxResults)));
  if (!results.empty()) return results;
  if (!errors.empty()) return fail(std::string(kFailedAcross) + join(errors, " | "));
  return fail(std::string(kNoResults));
}

TorrentPasses default_torrent_passes(const DiscoveryState& state, std::chrono::milliseconds catalog_entry,
                                     const net::CancelToken& search) {
  TorrentPasses passes;
  MirrorSearchContext context = mirror_search_context(state);
  context.provider_timeout = catalog_entry;
  const std::vector<TorrentProvider>* catalog = &state.torrent_providers;
  passes.mirror = [catalog, context](const std::string& query, std::size_t max_results,
                                     const std::optional<std::vector<std::string>>& filter, bool use_tor,
                                     bool with_magnets, const net::CancelToken& cancel) {
    return search_mirror_catalog(*catalog, context, query, max_results, filter, use_tor, with_magnets, cancel);
  };
  passes.searx = [search](const std::vector<std::string>& endpoints, const std::string& query, std::size_t cap,
                          std::size_t fan_out, const net::CancelToken& cancel) {
    return providers::searx_search_broker(endpoints, query, cap, fan_out, cancel, {}, search);
  };
  passes.nyaa = [base = state.settings.nyaa](const std::string& query, std::size_t max_results,
                                             const net::CancelToken& cancel) {
    return nyaa_torrent_search(base, query, max_results, cancel);
  };
  passes.archive = [base = state.settings.archive](const std::string& query, std::size_t max_results,
                                                   const net::CancelToken& cancel) {
    return archive_torrent_search(base, query, max_results, cancel);
  };
  passes.magnets = [](const std::string& url, std::size_t max_links, const net::CancelToken& cancel) {
    return extract_magnet_links(url, max_links, cancel);
  };
  return passes;
}

Result<std::vector<TorrentSearchResult>> torrent_search(const DiscoveryState& state,
                                                        const std::optional<std::string>& endpoint,
                                                        std::string_view query, std::size_t max_results,
                                                        const std::vector<std::string>& providers,
                                                        bool with_magnets, bool use_tor,
                                                        const net::CallControl& control) {
  TorrentSearchRequest request;
  request.searx_endpoints = resolve_searx_endpoints(endpoint);
  request.query = std::string(query);
  request.max_results = max_results;
  request.providers = providers;
  request.with_magnets = with_magnets;
  request.use_tor = use_tor;
  const TorrentSearchTimeouts timeouts;
  return run_torrent_search(default_torrent_passes(state, timeouts.catalog_entry, control.cancel), request, timeouts,
                            control);
}

}  // namespace discovery
