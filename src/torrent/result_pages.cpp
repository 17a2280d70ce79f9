#include "torrent/result_pages.hpp"

#include <algorithm>
#include <optional>
#include <ranges>
#include <set>
#include <tuple>
#include <utility>

#include "common/text.hpp"
#include "common/url.hpp"
#include "fetch/document.hpp"
#include "fetch/guard.hpp"
#include "html/html.hpp"
#include "magnet/magnet_text.hpp"
#include "torrent/text_helpers.hpp"

namespace discovery {
namespace {

constexpr std::string_view kLinkSelector = "a";
constexpr std::string_view kMagnetSelector = "a[href^=\"magnet:?\"]";
constexpr std::size_t kContentChars = 700;
// Text nodes looked at from the end of a row for its trailing counts.
constexpr std::size_t kTrailingPieces = 16;
// A count cell that shows no count.
constexpr std::string_view kNoCount = "-";

// The path of an href, relative or absolute, without query and fragment.
std::string_view href_path(std::string_view href) {
  if (const auto scheme = href.find("://"); scheme != std::string_view::npos) {
    href.remove_prefix(scheme + 3);
    const auto slash = href.find('/');
    href = slash == std::string_view::npos ? std::string_view{} : href.substr(slash);
  }
  return href.substr(0, href.find_first_of("?#"));
}

// The scheme of an href ("https"), empty for a relative one.
std::string_view href_scheme(std::string_view href) {
  const auto colon = href.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = href.substr(0, colon);
  for (const char c : scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return {};
  }
  return scheme;
}

// Host of an absolute or scheme-relative URL ("//host/path"), lower-cased, without user,
// port and a leading "www."; empty when it names none.
std::string url_host(std::string_view url) {
  if (url.starts_with("//")) {
    url.remove_prefix(2);
  } else {
    const std::string_view scheme = href_scheme(url);
    if (scheme.empty() || url.substr(scheme.size() + 1, 2) != "//") return {};
    url.remove_prefix(scheme.size() + 3);
  }
  url = url.substr(0, url.find_first_of("/?#\\"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) {
    url = url.substr(0, url.find(']') + 1);
  } else {
    url = url.substr(0, url.find(':'));
  }
  std::string host = to_lower_ascii(url);
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

// --- Counts ------------------------------------------------------------------------------

// What a label says a count is; a label may name both ("Seeders/Leechers").
enum CountNames : unsigned { kNamesNothing = 0, kNamesSeeds = 1, kNamesLeeches = 2 };

unsigned count_names(std::string_view label) {
  const std::string lower = to_lower_ascii(label);
  unsigned names = kNamesNothing;
  if (lower.find("seed") != std::string::npos) names |= kNamesSeeds;
  if (lower.find("leech") != std::string::npos) names |= kNamesLeeches;
  return names;
}

// A cell of the row as a count: a number, a "-" (the row shows no count there), or not a count.
struct CountCell {
  bool is_cell = false;
  std::optional<std::uint32_t> value;
};

CountCell count_cell(std::string_view text) {
  if (trim(text) == kNoCount) return {true, std::nullopt};
  if (auto value = parse_count(text)) return {true, value};
  return {};
}

// --- The page, indexed once ----------------------------------------------------------------

// A text node that holds more than white space, with what names it.
struct Piece {
  std::uint32_t position = 0;
  std::string_view text;  // trimmed; the document keeps it alive
  bool hidden = false;    // inside script, style or template
  // The nearest enclosing element whose class, id or title names seeders or leechers.
  unsigned names = kNamesNothing;
  std::uint32_t named_by = 0;
  // A label right before the piece: a text ending in ":" ("Seeders:") or an image's alt
  // or title (an icon standing for "Seeder").
  unsigned label_names = kNamesNothing;
  std::uint32_t label_at = 0;
  // Where the piece's words lie in the page's joined text (pages are capped far below 4 GiB).
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

class PieceCollector final : public html::NodeVisitor {
 public:
  std::vector<Piece> pieces;

  bool enter(const html::Element& element) override {
    Frame frame;
    frame.hides = element.hides_text();
    hidden_ += frame.hides ? 1 : 0;
    std::string label;
    for (const char* name : {"class", "id", "title"}) {
      if (auto value = element.attr(name)) (label += ' ') += *value;
    }
    if (const unsigned names = count_names(label); names != kNamesNothing) {
      frame.named = true;
      named_.push_back({names, element.position()});
    }
    if (element.tag_name() == "img") {
      const std::string alt = element.attr("alt").value_or("") + " " + element.attr("title").value_or("");
      label_ = {count_names(alt), element.position()};
    }
    frames_.push_back(frame);
    return true;
  }

  void leave(const html::Element&) override {
    const Frame frame = frames_.back();
    frames_.pop_back();
    hidden_ -= frame.hides ? 1 : 0;
    if (frame.named) named_.pop_back();
  }

  void text(std::string_view text, std::uint32_t position) override {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return;
    Piece piece;
    piece.position = position;
    piece.text = trimmed;
    piece.hidden = hidden_ > 0;
    if (!named_.empty()) {
      piece.names = named_.back().names;
      piece.named_by = named_.back().position;
    }
    piece.label_names = label_.names;
    piece.label_at = label_.position;
    pieces.push_back(piece);
    label_ = {trimmed.ends_with(':') ? count_names(trimmed) : kNamesNothing, position};
  }

 private:
  struct Frame {
    bool hides = false;
    bool named = false;
  };
  struct Named {
    unsigned names = kNamesNothing;
    std::uint32_t position = 0;
  };
  std::vector<Frame> frames_;
  std::vector<Named> named_;
  Named label_;
  int hidden_ = 0;
};

// A usable anchor: the link and title a row takes when the anchor is its first.
struct Link {
  std::uint32_t position = 0;
  std::string title;
  std::string url;
};

// The page indexed once, so that what a row holds is found by position in logarithmic
// time instead of a walk of the row: its text pieces, usable links and magnet anchors in
// document order, and all its text joined as a row's text is joined. The text of any
// element is then a stretch of the joined text, and whether a row names a query word is
// a look-up among the places where that word occurs. Nested rows so cost no more than
// rows side by side.
class PageIndex {
 public:
  PageIndex(const html::Document& document, const ResultPageInput& page) {
    if (const auto root = document.root()) {
      PieceCollector collector;
      root->visit(collector);
      pieces_ = std::move(collector.pieces);
    }
    // Row texts are text nodes joined with spaces, white space collapsed: every piece's
    // words, one space apart, whichever piece they come from.
    for (auto& piece : pieces_) {
      for (const auto word : split_whitespace(piece.text)) {
        if (!text_.empty()) text_ += ' ';
        if (piece.end == 0) piece.begin = static_cast<std::uint32_t>(text_.size());
        text_ += word;
        piece.end = static_cast<std::uint32_t>(text_.size());
      }
    }
    const std::string lower = to_lower_ascii(text_);
    for (const auto& word : torrent_query_words(page.query)) {
      auto& places = word_places_.emplace_back();
      for (auto at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
        places.push_back(at);
      }
      word_sizes_.push_back(word.size());
    }

    const IndexSite site{page.provider_id, page.mirror_base, page.index_mirrors};
    for (const auto& anchor : document.select(kLinkSelector)) {
      const std::string href(trim(anchor.attr("href").value_or("")));
      if (href.empty() || href.starts_with("magnet:?") || is_navigation_link(href) ||
          !is_index_page_link(href, site)) {
        continue;
      }
      const std::string_view title = text_of(anchor);
      if (title.size() < 3) continue;
      // A link that resolves to no address (a NUL or a space in its host) leads nowhere.
      std::string address = resolve_href(page.mirror_base, href);
      if (!parse_url_or_none(address)) continue;
      links_.push_back({anchor.position(), std::string(title), std::move(address)});
    }
    for (const auto& anchor : document.select(kMagnetSelector)) {
      magnets_.push_back({anchor.position(), normalize_magnet(anchor.attr("href").value_or(""))});
    }
  }

  // The row's first usable link.
  [[nodiscard]] const Link* first_link(const html::Element& row) const {
    const auto found = std::upper_bound(links_.begin(), links_.end(), row.position(),
                                        [](std::uint32_t at, const Link& link) { return at < link.position; });
    if (found == links_.end() || found->position >= row.subtree_end()) return nullptr;
    return &*found;
  }

  // The element's text nodes joined with spaces and white space collapsed.
  [[nodiscard]] std::string_view text_of(const html::Element& element) const {
    const auto [first, last] = piece_range(element);
    if (first == last) return {};
    return std::string_view(text_).substr(first->begin, std::prev(last)->end - first->begin);
  }

  // Whether a word of the query occurs in the row's text (torrent_row_matches_query with
  // the row's title, which lies inside the row); true for a query without such words.
  [[nodiscard]] bool names_query_word(const html::Element& row) const {
    if (word_places_.empty()) return true;
    const auto [first, last] = piece_range(row);
    if (first == last) return false;
    const std::size_t begin = first->begin;
    const std::size_t end = std::prev(last)->end;
    for (std::size_t w = 0; w < word_places_.size(); ++w) {
      const auto at = std::lower_bound(word_places_[w].begin(), word_places_[w].end(), begin);
      if (at != word_places_[w].end() && *at + word_sizes_[w] <= end) return true;
    }
    return false;
  }

  // Magnet links of the row's magnet anchors, the first three.
  [[nodiscard]] std::vector<std::string> magnets(const html::Element& row) const {
    std::vector<std::string> links;
    auto it = std::upper_bound(magnets_.begin(), magnets_.end(), row.position(),
                               [](std::uint32_t at, const Magnet& magnet) { return at < magnet.position; });
    for (; it != magnets_.end() && it->position < row.subtree_end() && links.size() < kMaxMagnetsPerRow; ++it) {
      if (is_magnet_link(it->link)) links.push_back(it->link);
    }
    return links;
  }

  // The first cell of the row that holds only a size.
  [[nodiscard]] std::optional<std::string> size_cell(const html::Element& row) const {
    for (auto [it, end] = piece_range(row); it != end; ++it) {
      if (it->hidden) continue;
      if (auto size = whole_size(it->text)) return size;
    }
    return std::nullopt;
  }

  // Seeders and leechers as the row shows them.
  //
  // One rule for every index. A count is a cell that holds only a number ("5,938") or a
  // "-" for none. When some count of the row is named, by the class, id or title of an
  // element around it inside the row ("td.seeds", "td.tdleech", a "Seeders/Leechers"
  // span holding both) or by a label right before it ("Seeders:", an icon whose alt is
  // "Seeder"), the named counts are taken: seeds first, then leeches, a count named both
  // filling seeds and then leeches. Otherwise the counts that end the row are taken, the
  // first of them the seeders and the second the leechers (ThePirateBay's SE and LE
  // columns, Torrentz2's last two spans, EZTV's seeds column with "-"). A row that ends
  // otherwise shows no counts, and none is guessed: numbers of the title never count.
  [[nodiscard]] std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> row_counts(
      const html::Element& row) const {
    const std::uint32_t at = row.position();
    std::optional<std::uint32_t> seeds;
    std::optional<std::uint32_t> leeches;
    bool seeds_named = false;
    bool leeches_named = false;
    auto [begin, end] = piece_range(row);
    for (auto it = begin; it != end; ++it) {
      if (it->hidden) continue;
      const unsigned names = it->named_by > at ? it->names : it->label_at > at ? it->label_names : kNamesNothing;
      if (names == kNamesNothing) continue;
      const CountCell cell = count_cell(it->text);
      if (!cell.is_cell) continue;
      if ((names & kNamesSeeds) != 0 && !seeds_named) {
        seeds = cell.value;
        seeds_named = true;
      } else if ((names & kNamesLeeches) != 0 && !leeches_named) {
        leeches = cell.value;
        leeches_named = true;
      }
    }
    if (seeds_named || leeches_named) return {seeds, leeches};

    std::vector<CountCell> trailing;
    for (std::size_t looked = 0; end != begin && looked < kTrailingPieces; ++looked) {
      --end;
      if (end->hidden) continue;
      const CountCell cell = count_cell(end->text);
      if (!cell.is_cell) break;
      trailing.push_back(cell);
    }
    if (trailing.empty()) return {};
    std::reverse(trailing.begin(), trailing.end());
    return {trailing[0].value, trailing.size() > 1 ? trailing[1].value : std::nullopt};
  }

 private:
  struct Magnet {
    std::uint32_t position = 0;
    std::string link;
  };

  using PieceIt = std::vector<Piece>::const_iterator;

  // Pieces inside the element's subtree.
  [[nodiscard]] std::pair<PieceIt, PieceIt> piece_range(const html::Element& element) const {
    const auto by_position = [](const Piece& piece, std::uint32_t at) { return piece.position < at; };
    const auto first = std::lower_bound(pieces_.begin(), pieces_.end(), element.position(), by_position);
    const auto last = std::lower_bound(first, pieces_.end(), element.subtree_end(), by_position);
    return {first, last};
  }

  std::vector<Piece> pieces_;
  std::string text_;  // every piece's words, one space apart
  std::vector<std::vector<std::size_t>> word_places_;  // per query word, where it occurs in text_
  std::vector<std::size_t> word_sizes_;
  std::vector<Link> links_;
  std::vector<Magnet> magnets_;
};

}  // namespace

std::string_view row_selector(SearchStyleKind kind) {
  // An API style has no page rows; a page claimed by one is read like any other.
  const auto& rules = style_rules(kind);
  return rules.json_api ? style_rules(SearchStyleKind::Template).row_selector : rules.row_selector;
}

bool is_navigation_link(std::string_view href) {
  if (const auto hash = href.find('#'); hash != std::string_view::npos) {
    if (starts_with_ignore_ascii_case(href.substr(hash + 1), "comment")) return true;
  }
  const std::string path = "/" + to_lower_ascii(href_path(href));
  // ThePirateBay's "/browse/200", TorrentGalaxy's "/get-posts/category:Books:time:10D".
  for (const std::string_view listing : {"/browse/", "/category/", "/category:"}) {
    if (path.find(listing) != std::string::npos) return true;
  }
  return false;
}

bool is_search_link(std::string_view href) {
  const std::string path = to_lower_ascii(href_path(href));
  for (const auto segment : std::views::split(std::string_view(path), '/')) {
    const std::string_view part(segment.begin(), segment.end());
    if (part == "search" || part == "usearch" || part.starts_with("search.") || part.ends_with("-search")) {
      return true;
    }
  }
  static constexpr std::string_view kSearchParameters[] = {"search", "q", "query", "keyword", "keywords"};
  const auto question = href.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = href.substr(question + 1);
  query = query.substr(0, query.find('#'));
  for (const auto parameter : std::views::split(query, '&')) {
    const std::string_view pair(parameter.begin(), parameter.end());
    const std::string name = to_lower_ascii(pair.substr(0, pair.find('=')));
    for (auto wanted : kSearchParameters) {
      if (name == wanted) return true;
    }
  }
  return false;
}

bool is_index_page_link(std::string_view href, const IndexSite& site) {
  if (is_search_link(href)) return false;
  const std::string_view scheme = href_scheme(href);
  if (!scheme.empty() && !equals_ignore_ascii_case(scheme, "http") && !equals_ignore_ascii_case(scheme, "https")) {
    return false;
  }
  if (scheme.empty() && !href.starts_with("//")) return true;  // relative: the index's own
  const std::string host = url_host(href);
  if (host.empty()) return false;
  if (host == url_host(site.mirror_base)) return true;
  for (const auto& mirror : site.mirrors) {
    if (host == url_host(mirror)) return true;
  }
  return !site.id.empty() && host.find(to_lower_ascii(site.id)) != std::string::npos;
}

std::vector<MirrorTorrentResult> parse_html_results(const ResultPageInput& page, const DetailMagnetLookup& detail) {
  const auto document = html::Document::parse(page.html);
  const PageIndex index(document, page);
  const std::size_t cap = std::min(page.max_results, kMaxRowsPerPage);
  std::vector<MirrorTorrentResult> results;
  std::set<std::string> used_urls;
  std::uint32_t result_row_end = 0;  // end of the last result row's subtree

  for (const auto& row : document.select(row_selector(page.style))) {
    if (results.size() >= cap || page.cancel.cancelled()) break;
    // A row inside a result row (TorrentGalaxy repeats a row's details in a small table
    // within it) is part of that result.
    if (row.position() < result_row_end) continue;
    const Link* link = index.first_link(row);
    if (link == nullptr || used_urls.contains(link->url) || !index.names_query_word(row)) continue;
    used_urls.insert(link->url);
    result_row_end = row.subtree_end();
    const std::string_view row_text = index.text_of(row);

    std::vector<std::string> magnets = index.magnets(row);
    if (page.with_magnets && magnets.empty() && detail) magnets = detail(link->url);

    MirrorTorrentResult result;
    result.title = link->title;
    result.url = link->url;
    result.content = truncate_text(row_text, kContentChars);
    result.provider = std::string(page.provider_id);
    result.via = std::string(page.via);
    result.source_url = std::string(page.search_url);
    result.magnet_links = std::move(magnets);
    result.size = index.size_cell(row);
    if (!result.size) result.size = extract_size(row_text);
    std::tie(result.seeds, result.leeches) = index.row_counts(row);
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
  auto page = read_document(std::move(*response));
  auto links = extract_magnets_from_text(page ? std::string_view(page->text) : std::string_view{}, kMaxMagnetsPerRow);
  if (!links.empty() && cache != nullptr) cache->set(detail_url, links.front());
  return links;
}

}  // namespace discovery
