#include "torrent/nyaa.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "html/html.hpp"
#include "net/http.hpp"
#include "torrent/result_pages.hpp"
#include "magnet/magnet_text.hpp"
#include "torrent/text_helpers.hpp"

namespace discovery {
namespace {

constexpr std::string_view kRowSelector = "table tbody tr";
constexpr std::string_view kTitleSelector = "td[colspan=\"2\"] a[href^=\"/view/\"]";
constexpr std::string_view kMagnetSelector = "a[href^=\"magnet:?\"]";
constexpr std::string_view kCellSelector = "td";
constexpr std::string_view kEmptyContent = "Result from Nyaa index";
constexpr std::string_view kEmptyTitle = "Nyaa result";
constexpr std::size_t kContentChars = 700;

}  // namespace

std::string nyaa_search_url(std::string_view base_url, std::string_view query) {
  std::string url(base_url);
  url += "/?f=0&c=0_0&q=";
  url += url_encode(query);
  return url;
}

Result<std::vector<TorrentSearchResult>> parse_nyaa_results(std::string_view html, std::string_view base_url,
                                                            std::string_view search_url, std::size_t max_results) {
  const auto document = html::Document::parse(html);
  const std::size_t cap = std::min(max_results, kNyaaMaxRows);
  std::vector<TorrentSearchResult> results;
  for (const auto& row : document.select(kRowSelector)) {
    if (results.size() >= cap) break;
    // The title cell opens with a comment counter ("/view/<id>#comments", text "3")
    // before the title link; it is not the result.
    std::optional<std::string> href;
    std::optional<html::Element> link;
    for (const auto& candidate : row.select(kTitleSelector)) {
      auto value = candidate.attr("href");
      if (!value || is_navigation_link(*value)) continue;
      href = std::move(value);
      link = candidate;
      break;
    }
    if (!link) continue;

    std::string title(trim(link->text()));
    if (title.empty()) title = kEmptyTitle;

    std::vector<std::string> magnets;
    for (const auto& anchor : row.select(kMagnetSelector)) {
      std::string magnet = normalize_magnet(anchor.attr("href").value_or(""));
      if (is_magnet_link(magnet)) magnets.push_back(std::move(magnet));
    }

    std::vector<std::string> cells;
    for (const auto& cell : row.select(kCellSelector)) {
      std::string text = cell.text();
      if (!trim(text).empty()) cells.push_back(std::move(text));
    }
    std::string content = compact_text(join(cells, " | "));
    content = content.empty() ? std::string(kEmptyContent) : truncate_text(content, kContentChars);

    TorrentSearchResult result;
    result.title = std::move(title);
    result.url = std::string(base_url) + *href;
    result.content = std::move(content);
    result.engine = "nyaa-html";
    result.magnet_links = std::move(magnets);
    result.provider = "nyaa";
    result.via = "clearnet";
    result.source_url = std::string(search_url);
    results.push_back(std::move(result));
  }
  if (results.empty()) return fail("Nyaa provider returned no results");
  return results;
}

net::PreparedRequest nyaa_request(std::string_view base_url, std::string_view query) {
  net::PreparedRequest prepared;
  prepared.client.user_agent = std::string(kNyaaUserAgent);
  prepared.request.url = nyaa_search_url(base_url, query);
  return prepared;
}

Result<std::vector<TorrentSearchResult>> nyaa_torrent_search(std::string_view base_url, std::string_view query,
                                                             std::size_t max_results, const net::CancelToken& cancel) {
  net::PreparedRequest prepared = nyaa_request(base_url, query);
  const std::string url = prepared.request.url;
  auto body = net::fetch_prepared(std::move(prepared), cancel, "Nyaa provider failed");
  if (!body) return std::unexpected(body.error());
  return parse_nyaa_results(*body, base_url, url, max_results);
}

}  // namespace discovery
