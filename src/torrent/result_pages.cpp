#include "torrent/result_pages.hpp"

#include <algorithm>
#include <set>

#include "common/text.hpp"
#include "fetch/guard.hpp"
#include "html/html.hpp"
#include "torrent/text_helpers.hpp"

namespace discovery {
namespace {

constexpr std::string_view kLinkSelector = "a";
constexpr std::string_view kMagnetSelector = "a[href^=\"magnet:?\"]";
constexpr std::size_t kContentChars = 700;

std::string joined_text(const html::Element& element) { return compact_text(join(element.text_pieces(), " ")); }

// The path of an href, relative or absolute, without query and fragment.
std::string_view href_path(std::string_view href) {
  if (const auto scheme = href.find("://"); scheme != std::string_view::npos) {
    href.remove_prefix(scheme + 3);
    const auto slash = href.find('/');
    href = slash == std::string_view::npos ? std::string_view{} : href.substr(slash);
  }
  return href.substr(0, href.find_first_of("?#"));
}

}  // namespace

std::string_view row_selector(SearchStyleKind kind) {
  switch (kind) {
    case SearchStyleKind::ThePirateBay:
      return "table#searchResult tr";
    case SearchStyleKind::Eztv:
      return "table.forum_header_border tr.forum_header_border, tr.forum_header_border";
    case SearchStyleKind::SolidTorrents:
      return "div.card.search-result, div.search-result";
    case SearchStyleKind::Bt4g:
      return "div.result-item, div.one_result, li";
    case SearchStyleKind::Torrentz2:
      return "dl, div.results dl";
    case SearchStyleKind::Template:
    case SearchStyleKind::Yts:
      break;
  }
  return "table tbody tr, tr.odd, tr.even, div.result, article, li";
}

bool is_navigation_link(std::string_view href) {
  if (const auto hash = href.find('#'); hash != std::string_view::npos) {
    if (starts_with_ignore_ascii_case(href.substr(hash + 1), "comment")) return true;
  }
  const std::string path = to_lower_ascii(href_path(href));
  return path.starts_with("browse/") || path.find("/browse/") != std::string::npos;
}

std::vector<MirrorTorrentResult> parse_html_results(const ResultPageInput& page, const DetailMagnetLookup& detail) {
  const auto document = html::Document::parse(page.html);
  const std::size_t cap = std::min(page.max_results, kMaxRowsPerPage);
  std::vector<MirrorTorrentResult> results;
  std::set<std::string> used_urls;

  for (const auto& row : document.select(row_selector(page.style))) {
    if (results.size() >= cap) break;
    std::string row_text = joined_text(row);
    if (row_text.empty()) continue;

    std::string title;
    std::string url;
    for (const auto& anchor : row.select(kLinkSelector)) {
      const std::string href(trim(anchor.attr("href").value_or("")));
      if (href.empty() || href.starts_with("magnet:?") || is_navigation_link(href)) continue;
      std::string text = joined_text(anchor);
      if (text.size() < 3) continue;
      title = std::move(text);
      url = resolve_href(page.mirror_base, href);
      break;
    }
    if (url.empty()) continue;
    if (!torrent_row_matches_query(title, row_text, page.query)) continue;
    if (!used_urls.insert(url).second) continue;

    std::vector<std::string> magnets;
    for (const auto& anchor : row.select(kMagnetSelector)) {
      std::string link = normalize_magnet(anchor.attr("href").value_or(""));
      if (is_magnet_link(link)) magnets.push_back(std::move(link));
    }
    if (magnets.size() > kMaxMagnetsPerRow) magnets.resize(kMaxMagnetsPerRow);
    if (page.with_magnets && magnets.empty() && detail) magnets = detail(url);

    MirrorTorrentResult result;
    result.title = std::move(title);
    result.url = std::move(url);
    result.content = truncate_text(row_text, kContentChars);
    result.provider = std::string(page.provider_id);
    result.via = std::string(page.via);
    result.source_url = std::string(page.search_url);
    result.magnet_links = std::move(magnets);
    result.size = extract_size(row_text);
    result.seeds = extract_number(row_text);
    result.leeches = extract_second_number(row_text, result.seeds);
    results.push_back(std::move(result));
  }
  return results;
}

DetailPageGet guarded_detail_get(bool allow_onion_without_resolution) {
  return [allow_onion_without_resolution](const net::HttpClient& client, const std::string& url,
                                          const net::CancelToken& cancel) -> Result<net::Response> {
    GuardOptions options;
    options.allow_onion_without_resolution = allow_onion_without_resolution;
    auto checked = validate_public_fetch_url(url, options);
    if (!checked) return std::unexpected(checked.error());
    return guarded_get(client, *checked, net::kPageBodyLimit, options, cancel);
  };
}

std::vector<std::string> fetch_detail_magnets(const std::string& detail_url, const net::HttpClient& client,
                                              MagnetCache* cache, const DetailPageGet& get,
                                              const net::CancelToken& cancel) {
  if (cache != nullptr) {
    if (auto cached = cache->get(detail_url)) return {std::move(*cached)};
  }
  if (!get) return {};
  auto response = get(client, detail_url, cancel);
  if (!response || !response->success()) return {};
  auto page = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit);
  auto links = extract_magnets_from_text(page ? std::string_view(*page) : std::string_view{}, kMaxMagnetsPerRow);
  if (!links.empty() && cache != nullptr) cache->set(detail_url, links.front());
  return links;
}

}  // namespace discovery
