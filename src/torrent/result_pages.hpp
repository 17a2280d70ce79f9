#pragma once
// Reading one catalogue index's HTML search page into result rows, and the magnet links
// of a row's detail page (through the magnet cache).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "magnet/magnet_cache.hpp"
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
// ("/view/12#comments", whose text is a number) and category listings ("/browse/200",
// "/get-posts/category:Books:time:10D").
// Taking one as the result would title it "3" or "Video", and the per-page URL set
// would then drop every later row of the same category.
bool is_navigation_link(std::string_view href);

// Links that are searches of a site rather than one of its pages: a path segment
// "search" ("/search/all/x/", "/category-search/x/1/", "/usearch/x/") or a search
// parameter in the query ("/leet2/?search=1&keyword=x", "/torrents.php?search=x").
bool is_search_link(std::string_view href);

// Which site a page of results belongs to.
struct IndexSite {
  std::string_view id;           // catalogue id, as hosts name the index ("1337x.to")
  std::string_view mirror_base;  // the mirror that served the page
  std::vector<std::string> mirrors;  // every mirror base of the index
};

// Whether an href can be a result of the index: one of the index's own pages. Relative
// links are; absolute ones when their host is the mirror's, one of the index's mirrors'
// or one that names the index (proxy mirrors often keep the original index's links).
// Searches and listings of the index, other sites (sponsored rows) and other schemes
// ("javascript:", "bitcoin:") are not.
bool is_index_page_link(std::string_view href, const IndexSite& site);

struct ResultPageInput {
  std::string_view html;
  SearchStyleKind style = SearchStyleKind::Template;
  std::string_view provider_id;
  std::string_view mirror_base;
  std::vector<std::string> index_mirrors;  // every mirror base of the index
  std::string_view search_url;
  std::string_view query;
  std::string_view via;
  std::size_t max_results = 0;
  bool with_magnets = false;
  net::CancelToken cancel;  // an abandoned page stops between rows
};

// Links of a row's detail page, asked for only when magnets are wanted and the row
// shows none.
using DetailMagnetLookup = std::function<std::vector<std::string>(const std::string& detail_url)>;

// Rows in document order, at most min(max_results, 20). Pure apart from `detail`.
//
// A row is a result when its first usable anchor (text of 3 bytes or more, not a magnet,
// comment, category, search or foreign link) is one of the index's pages that no earlier
// result took, and its text names a query word. A row inside a result row is part of
// that result. Seeders and leechers come from the row's count cells, never from numbers
// in its title (see row_counts in the source); the size from a cell that holds only a
// size, else from the row text. Work per page is linear in the page, however rows nest:
// the document's text and anchors are indexed once and rows are looked up in the index.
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
