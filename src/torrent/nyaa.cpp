#include "torrent/nyaa.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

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
// Browsers read a colspan from 1 to 1000.
constexpr std::size_t kMaxColumnSpan = 1000;

// --- The size, seeders and leechers columns ----------------------------------------------
//
// A row shows its size, seeders and leechers in cells of their own, found by column: the
// table's header names the columns (Nyaa's "hdr-size", "hdr-seeders" and "hdr-leechers"
// classes, its "Seeders" and "Leechers" titles, a "Size" text), and a row's cell is in a
// column when it starts where that header cell starts, colspans counted (the title cell
// spans the header's name and comments columns). Only a row exactly as wide as the header
// is read, and a cell counts only when it holds a size or a count, so a row of another
// shape, or a table without such a header, shows no counts rather than wrong ones.

enum class Column { kOther, kSize, kSeeds, kLeeches };

struct CountColumns {
  std::size_t width = 0;  // columns the header spans
  std::optional<std::size_t> size;
  std::optional<std::size_t> seeds;
  std::optional<std::size_t> leeches;
};

// Cells of a table row (its own td and th, not those of a table inside one).
std::vector<html::Element> row_cells(const html::Element& row) {
  std::vector<html::Element> cells;
  for (auto& child : row.children()) {
    const std::string tag = child.tag_name();
    if (tag == "td" || tag == "th") cells.push_back(std::move(child));
  }
  return cells;
}

std::size_t column_span(const html::Element& cell) {
  const auto span = parse_count(cell.attr("colspan").value_or(""));
  return span && *span > 0 ? std::min<std::size_t>(*span, kMaxColumnSpan) : 1;
}

// What a header cell says its column holds, by its class, title and text; a cell that
// names more than one of them names none.
Column column_named(const html::Element& header_cell) {
  std::string label = header_cell.attr("class").value_or("");
  (label += ' ') += header_cell.attr("title").value_or("");
  (label += ' ') += header_cell.text();
  label = to_lower_ascii(label);
  const bool size = label.find("size") != std::string::npos;
  const bool seeds = label.find("seed") != std::string::npos;
  const bool leeches = label.find("leech") != std::string::npos;
  if (size + seeds + leeches != 1) return Column::kOther;
  return size ? Column::kSize : seeds ? Column::kSeeds : Column::kLeeches;
}

// The columns the table's header row names; a column named twice is no column.
CountColumns count_columns(const html::Element& table) {
  CountColumns columns;
  std::optional<html::Element> header;
  for (const auto& section : table.children()) {
    if (section.tag_name() != "thead") continue;
    for (const auto& row : section.children()) {
      if (row.tag_name() == "tr") {
        header = row;
        break;
      }
    }
    break;
  }
  if (!header) return columns;
  std::size_t naming[4] = {};  // header cells naming each kind of column
  std::size_t start[4] = {};
  for (const auto& cell : row_cells(*header)) {
    const auto named = static_cast<std::size_t>(column_named(cell));
    ++naming[named];
    start[named] = columns.width;
    columns.width += column_span(cell);
  }
  const auto once = [&](Column column) -> std::optional<std::size_t> {
    const auto at = static_cast<std::size_t>(column);
    return naming[at] == 1 ? std::optional(start[at]) : std::nullopt;
  };
  columns.size = once(Column::kSize);
  columns.seeds = once(Column::kSeeds);
  columns.leeches = once(Column::kLeeches);
  return columns;
}

// The header's columns of the table a row belongs to, read once per table.
class TableColumns {
 public:
  const CountColumns& of(const html::Element& row) {
    std::optional<html::Element> table = row.parent();
    while (table && table->tag_name() != "table") table = table->parent();
    if (!table) return none_;
    if (table_ != table->position()) {
      table_ = table->position();
      columns_ = count_columns(*table);
    }
    return columns_;
  }

 private:
  std::optional<std::uint32_t> table_;
  CountColumns columns_;
  const CountColumns none_;
};

void read_counts(const html::Element& row, const CountColumns& columns, TorrentSearchResult& result) {
  if (!columns.size && !columns.seeds && !columns.leeches) return;
  std::vector<std::pair<std::size_t, html::Element>> starts;
  std::size_t column = 0;
  for (auto& cell : row_cells(row)) {
    const std::size_t span = column_span(cell);
    starts.emplace_back(column, std::move(cell));
    column += span;
  }
  if (column != columns.width) return;
  for (const auto& [start, cell] : starts) {
    if (start == columns.size) {
      result.size = whole_size(cell.text());
    } else if (start == columns.seeds) {
      result.seeds = parse_count(cell.text());
    } else if (start == columns.leeches) {
      result.leeches = parse_count(cell.text());
    }
  }
  if (result.size) result.size_bytes = parse_size_bytes(*result.size);
}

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
  TableColumns tables;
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
    result.info_hash = first_info_hash(magnets);
    result.magnet_links = std::move(magnets);
    read_counts(row, tables.of(row), result);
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
