#include "torrent/torrent_search.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "common/text.hpp"
#include "magnet/magnet_extract.hpp"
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

constexpr std::size_t kMaxResults = 20;
constexpr std::size_t kSearxCapMaximum = 40;
constexpr std::size_t kSearxFanOut = 3;  // the same fan-out the web search uses
constexpr std::size_t kSearxMagnetResults = 2;
constexpr std::size_t kSearxMagnetLinks = 3;

constexpr std::string_view kMirrorEngine = "mirror-catalog";
constexpr std::string_view kSearxName = "searx";
constexpr std::string_view kFailedAcross = "torrent search failed across providers: ";
constexpr std::string_view kNoResults = "torrent search returned no results";

template <class T>
using Outcome = Result<std::vector<T>>;

long long whole_seconds(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// A pass: gated off (no thread, empty list), or running on its own thread until its own
// deadline, after which it is cancelled and fails with its time-out text. An outcome
// counts only if the pass had it by its deadline.
template <class T>
class Pass {
 public:
  Pass(bool wanted, std::chrono::milliseconds timeout, std::string timeout_text,
       std::function<Outcome<T>(const net::CancelToken&)> work)
      : deadline_(net::deadline_after(timeout)), timeout_text_(std::move(timeout_text)) {
    if (!wanted || !work) return;
    task_.emplace([work = std::move(work)](const net::CancelToken& cancel) -> Outcome<T> {
      try {
        return work(cancel);
      } catch (const std::exception& error) {
        return fail(std::string("provider task failed: ") + error.what());
      } catch (...) {
        return fail("provider task failed");
      }
    });
  }

  [[nodiscard]] net::Clock::time_point deadline() const { return deadline_; }

  // Waits until the pass finished or its deadline passed; from then on its outcome is fixed.
  void settle() {
    if (outcome_) return;
    if (!task_) {
      outcome_.emplace(std::vector<T>{});
    } else if (auto outcome = task_->wait_until(deadline_)) {
      outcome_.emplace(std::move(*outcome));
    } else {
      outcome_.emplace(fail(timeout_text_));
    }
  }

  Outcome<T> take() {
    settle();
    return std::move(*outcome_);
  }

 private:
  net::Clock::time_point deadline_;
  std::string timeout_text_;
  std::optional<net::Task<Outcome<T>>> task_;
  std::optional<Outcome<T>> outcome_;
};

// Settles the passes earliest deadline first, so that each is cancelled at its own
// deadline rather than once the passes before it in merge order are done.
template <class... Passes>
void settle_by_deadline(Passes&... passes) {
  std::vector<std::pair<net::Clock::time_point, std::function<void()>>> order;
  (order.emplace_back(passes.deadline(), [&passes] { passes.settle(); }), ...);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [deadline, settle] : order) settle();
}

std::string timeout_text(std::string_view prefix, std::chrono::milliseconds timeout) {
  return std::string(prefix) + " exceeded " + std::to_string(whole_seconds(timeout)) + "s timeout";
}

std::string dedup_key(const TorrentSearchResult& result) {
  // Hex and base32 hashes alike ignore letter case, and sources write them either way
  // (Nyaa in lower case, most catalogue indexes in upper case).
  if (result.info_hash) return to_lower_ascii(*result.info_hash);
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

int torrent_engine_rank(std::string_view engine) {
  const std::string lower = to_lower_unicode(engine);
  if (lower.find("mirror") != std::string::npos) return 5;
  if (lower.find("nyaa") != std::string::npos) return 4;
  if (lower.find("searx") != std::string::npos) return 3;
  if (lower.find("archive") != std::string::npos) return 2;
  return 1;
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

Result<std::vector<TorrentSearchResult>> run_torrent_search(const TorrentPasses& passes,
                                                            const TorrentSearchRequest& request,
                                                            const TorrentSearchTimeouts& timeouts) {
  const std::string normalized = normalize_torrent_query(request.query);
  std::string trimmed(trim(request.query));
  if (trimmed.empty()) trimmed = normalized;

  const std::set<std::string> filter = provider_filter_set(request.providers);
  auto wanted = [&](std::string_view gate) { return filter.empty() || has_provider(filter, gate); };
  std::optional<std::vector<std::string>> mirror_filter;
  if (!filter.empty()) mirror_filter.emplace(filter.begin(), filter.end());

  const std::size_t doubled = std::min(request.max_results, kMaxResults * 1000) * 2;
  const std::size_t searx_cap = std::min(doubled, kSearxCapMaximum);
  const bool with_magnets = request.with_magnets;
  const bool use_tor = request.use_tor;

  // All four start now; each runs until it finishes or its own deadline passes.
  Pass<MirrorTorrentResult> mirror(
      wanted("mirror"), timeouts.mirror, timeout_text("mirror provider pass", timeouts.mirror),
      [call = passes.mirror, trimmed, doubled, mirror_filter, use_tor, with_magnets](const net::CancelToken& c) {
        return call(trimmed, doubled, mirror_filter, use_tor, with_magnets, c);
      });
  Pass<SearchResult> searx(
      wanted("searx"), timeouts.searx, timeout_text("torrent searx pass", timeouts.searx),
      [call = passes.searx, endpoints = request.searx_endpoints, normalized, searx_cap](const net::CancelToken& c) {
        return call(endpoints, normalized, searx_cap, kSearxFanOut, c);
      });
  Pass<TorrentSearchResult> nyaa(wanted("nyaa"), timeouts.nyaa, timeout_text("nyaa provider", timeouts.nyaa),
                                 [call = passes.nyaa, trimmed, doubled](const net::CancelToken& c) {
                                   return call(trimmed, doubled, c);
                                 });
  Pass<TorrentSearchResult> archive(
      wanted("archive"), timeouts.archive, timeout_text("archive provider", timeouts.archive),
      [call = passes.archive, trimmed, doubled](const net::CancelToken& c) { return call(trimmed, doubled, c); });

  settle_by_deadline(mirror, searx, nyaa, archive);
  auto mirror_outcome = mirror.take();
  auto searx_outcome = searx.take();
  auto nyaa_outcome = nyaa.take();
  auto archive_outcome = archive.take();

  std::vector<TorrentSearchResult> merged;
  std::vector<std::string> errors;

  if (mirror_outcome) {
    for (auto& row : *mirror_outcome) merged.push_back(torrent_result_from_mirror(std::move(row), with_magnets));
  } else {
    errors.push_back("mirror: " + mirror_outcome.error().message);
  }

  if (nyaa_outcome) {
    for (auto& result : *nyaa_outcome) merged.push_back(std::move(result));
  } else {
    errors.push_back("nyaa: " + nyaa_outcome.error().message);
  }

  if (searx_outcome) {
    std::size_t index = 0;
    for (auto& hit : *searx_outcome) {
      TorrentSearchResult result;
      result.engine = non_blank_or(hit.engine, kSearxName);
      result.provider = std::string(kSearxName);
      result.via = non_blank_or(hit.via, kSearxName);
      result.source_url = hit.endpoint.value_or(std::string(kSearxName));
      if (with_magnets && index < kSearxMagnetResults && passes.magnets) {
        // One after the other, each bounded; a failure only leaves the hit without links.
        auto links = net::run_with_timeout<Result<std::vector<std::string>>>(
            timeouts.magnet, [call = passes.magnets, url = hit.url](const net::CancelToken& c) {
              try {
                return call(url, kSearxMagnetLinks, c);
              } catch (...) {
                return Result<std::vector<std::string>>(fail("magnet look-up failed"));
              }
            });
        if (links && *links) result.magnet_links = std::move(**links);
      }
      result.title = std::move(hit.title);
      result.url = std::move(hit.url);
      result.content = std::move(hit.content);
      merged.push_back(std::move(result));
      ++index;
    }
  } else {
    errors.push_back("searx: " + searx_outcome.error().message);
  }

  if (archive_outcome) {
    for (auto& result : *archive_outcome) merged.push_back(std::move(result));
  } else {
    errors.push_back("archive: " + archive_outcome.error().message);
  }

  auto results = dedup_torrent_results(std::move(merged), with_magnets);
  const std::size_t keep = std::clamp<std::size_t>(request.max_results, 1, kMaxResults);
  if (results.size() > keep) results.resize(keep);
  if (!results.empty()) return results;
  if (!errors.empty()) return fail(std::string(kFailedAcross) + join(errors, " | "));
  return fail(std::string(kNoResults));
}

TorrentPasses default_torrent_passes(const DiscoveryState& state, std::chrono::milliseconds catalog_entry) {
  TorrentPasses passes;
  MirrorSearchContext context = mirror_search_context(state);
  context.provider_timeout = catalog_entry;
  const std::vector<TorrentProvider>* catalog = &state.torrent_providers;
  passes.mirror = [catalog, context](const std::string& query, std::size_t max_results,
                                     const std::optional<std::vector<std::string>>& filter, bool use_tor,
                                     bool with_magnets, const net::CancelToken& cancel) {
    return search_mirror_catalog(*catalog, context, query, max_results, filter, use_tor, with_magnets, cancel);
  };
  passes.searx = [](const std::vector<std::string>& endpoints, const std::string& query, std::size_t cap,
                    std::size_t fan_out, const net::CancelToken& cancel) {
    return providers::searx_search_broker(endpoints, query, cap, fan_out, cancel);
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
                                                        bool with_magnets, bool use_tor) {
  TorrentSearchRequest request;
  request.searx_endpoints = resolve_searx_endpoints(endpoint);
  request.query = std::string(query);
  request.max_results = max_results;
  request.providers = providers;
  request.with_magnets = with_magnets;
  request.use_tor = use_tor;
  const TorrentSearchTimeouts timeouts;
  return run_torrent_search(default_torrent_passes(state, timeouts.catalog_entry), request, timeouts);
}

}  // namespace discovery
