#pragma once
// Reading one catalogue index's HTML search page into result rows, and the magnet links
// of a row's detail page (through the magnet cache).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/magnet_cache.hpp"
#include "common/error.hpp"
#include "net/cancel.hpp"
#include "net/http.hpp"
#include "torrent/catalog.hpp"

namespace discovery {

inline constexpr std::size_t kMaxRowsPerPage = 20;
inline constexpr std::size_t kMaxMagnetsPerRow = 3;

// Row selector of a search style (Template and Yts share the generic one).
std::string_view row_selector(SearchStyleKind kind);

// Anchors in a result row that lead elsewhere than the result itself: comment counters
// ("/view/12#comments", whose text is a number) and category listings ("/browse/200").
// Taking one as the result would title it "3" or "Video", and the per-page URL set
// would then drop every later row of the same category.
bool is_navigation_link(std::string_view href);

struct ResultPageInput {
  std::string_view html;
  SearchStyleKind style = SearchStyleKind::Template;
  std::string_view provider_id;
  std::string_view mirror_base;
  std::string_view search_url;
  std::string_view query;
  std::string_view via;
  std::size_t max_results = 0;
  bool with_magnets = false;
};

// Links of a row's detail page, asked for only when magnets are wanted and the row
// shows none.
using DetailMagnetLookup = std::function<std::vector<std::string>(const std::string& detail_url)>;

// Rows in document order, at most min(max_results, 20). Pure apart from `detail`.
std::vector<MirrorTorrentResult> parse_html_results(const ResultPageInput& page, const DetailMagnetLookup& detail);

// How a detail page is requested.
using DetailPageGet =
    std::function<Result<net::Response>(const net::HttpClient& client, const std::string& url,
                                        const net::CancelToken& cancel)>;

// A detail page address comes from a scraped page, so it passes the public-URL guard
// before it is requested, and so does every redirect target.
DetailPageGet guarded_detail_get(bool allow_onion_without_resolution);

// The cache entry for the page when live; otherwise up to three links from the page,
// the first of which is cached for 72 hours. Never fails: problems give no links.
std::vector<std::string> fetch_detail_magnets(const std::string& detail_url, const net::HttpClient& client,
                                              MagnetCache* cache, const DetailPageGet& get,
                                              const net::CancelToken& cancel = {});

}  // namespace discovery
