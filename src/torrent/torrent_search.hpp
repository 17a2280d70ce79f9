#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "net/call_control.hpp"
#include "net/cancel.hpp"
#include "torrent/catalog.hpp"

namespace discovery {

struct DiscoveryState;

// Nyaa, SearXNG, the Internet Archive and the mirror catalogue at once; `control` stops
// it and hears of every pass that settles.
Result<std::vector<TorrentSearchResult>> torrent_search(const DiscoveryState& state,
                                                        const std::optional<std::string>& endpoint,
                                                        std::string_view query, std::size_t max_results,
                                                        const std::vector<std::string>& providers,
                                                        bool with_magnets, bool use_tor,
                                                        const net::CallControl& control = {});

// Every time limit of one torrent search. The defaults are the real ones; tests scale
// them down. Time-out messages quote whole seconds.
struct TorrentSearchTimeouts {
  std::chrono::milliseconds mirror{10000};
  std::chrono::milliseconds searx{8000};
  std::chrono::milliseconds nyaa{6000};
  std::chrono::milliseconds archive{6000};
  std::chrono::milliseconds catalog_entry{5000};  // one catalogue index inside the mirror pass
  std::chrono::milliseconds magnet{4000};         // one SearXNG result's magnet look-up
};

// The four passes and the magnet look-up, as calls that run on their own threads (and
// may outlive the search, so they own what they capture).
struct TorrentPasses {
  std::function<Result<std::vector<MirrorTorrentResult>>(
      const std::string& query, std::size_t max_results, const std::optional<std::vector<std::string>>& filter,
      bool use_tor, bool with_magnets, const net::CancelToken& cancel)>
      mirror;
  std::function<Result<std::vector<SearchResult>>(const std::vector<std::string>& endpoints,
                                                  const std::string& query, std::size_t cap, std::size_t fan_out,
                                                  const net::CancelToken& cancel)>
      searx;
  std::function<Result<std::vector<TorrentSearchResult>>(const std::string& query, std::size_t max_results,
                                                         const net::CancelToken& cancel)>
      nyaa;
  std::function<Result<std::vector<TorrentSearchResult>>(const std::string& query, std::size_t max_results,
                                                         const net::CancelToken& cancel)>
      archive;
  std::function<Result<std::vector<std::string>>(const std::string& url, std::size_t max_links,
                                                 const net::CancelToken& cancel)>
      magnets;
};

// The real passes over the shared state (its settings, clients, resolver, cache and
// catalogue); `catalog_entry` is the per-index limit of the mirror pass. Work a pass
// starts that runs on after the pass's own time-out (SearXNG instances) ends with `search`.
TorrentPasses default_torrent_passes(const DiscoveryState& state,
                                     std::chrono::milliseconds catalog_entry = std::chrono::seconds(5),
                                     const net::CancelToken& search = {});

struct TorrentSearchRequest {
  std::vector<std::string> searx_endpoints;
  std::string query;
  std::size_t max_results = 5;
  std::vector<std::string> providers;
  bool with_magnets = false;
  bool use_tor = false;
};

// The operation itself, with its passes and limits given. Each pass that settles is a step
// of `control`'s progress; once its token is cancelled the search ends at once with
// "torrent search cancelled".
Result<std::vector<TorrentSearchResult>> run_torrent_search(const TorrentPasses& passes,
                                                            const TorrentSearchRequest& request,
                                                            const TorrentSearchTimeouts& timeouts = {},
                                                            const net::CallControl& control = {});

inline constexpr std::string_view kTorrentSearchCancelled = "torrent search cancelled";

// Trimmed; "torrent" when blank; " torrent" appended unless it already says torrent.
std::string normalize_torrent_query(std::string_view query);

// Names trimmed and lower-cased, blanks dropped; empty means every provider.
std::set<std::string> provider_filter_set(const std::vector<std::string>& providers);

// Whether the filter set holds the provider name, or the name lower-cased. An empty set
// holds nothing (callers take it as "every provider" themselves).
bool has_provider(const std::set<std::string>& names, std::string_view name);

// mirror 5, nyaa 4, searx 3, archive 2, anything else 1 (tested in that order).
int torrent_engine_rank(std::string_view engine);

// First occurrence per info hash (letter case ignored), else first magnet link, else URL
// key; then a stable sort by engine rank, magnet-link count, seeders (more first, unknown
// last) and title.
std::vector<TorrentSearchResult> dedup_torrent_results(std::vector<TorrentSearchResult> results, bool keep_magnets);

// A catalogue row as a torrent result; its info hash is read from its links even when
// they are not kept.
TorrentSearchResult torrent_result_from_mirror(MirrorTorrentResult mirror, bool with_magnets);

}  // namespace discovery
