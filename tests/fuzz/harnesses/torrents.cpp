// Every torrent source's answer: the first byte chooses the reader, one for each index of
// the built-in catalogue (its result page in its own style, or its JSON API), then Nyaa's
// page and the Internet Archive's answer. What they return is valid UTF-8, result
// addresses are absolute URLs, magnet links are magnet links, and merging the results
// keeps each info hash once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "fuzz_support.hpp"
#include "magnet/magnet_text.hpp"
#include "torrent/archive.hpp"
#include "torrent/catalog.hpp"
#include "torrent/nyaa.hpp"
#include "torrent/result_pages.hpp"
#include "torrent/torrent_search.hpp"
#include "torrent/yts.hpp"

namespace {

using namespace discovery;

// Only the HTML result-page reader is given this query; the JSON, Nyaa and archive readers take
// none.
constexpr std::string_view kQuery = "silo arrow smol shelter movie ubuntu";
constexpr std::string_view kSearchUrl = "https://index.example/search?q=silo";
constexpr std::size_t kMax = 40;
// The hash is 40 hex digits, and the link has the prefix that check_merged demands of every magnet
// link.
constexpr std::string_view kDetailMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";

// Checks each field before merging, so a row that the merge drops is still checked. The vector is
// taken by value because it is handed over to the merge at the end.
void check_merged(std::vector<TorrentSearchResult> results) {
  for (const auto& result : results) {
    fuzz::check_utf8(result.title, "title");
    fuzz::check_utf8(result.url, "url");
    fuzz::check_utf8(result.content, "content");
    for (const auto& link : result.magnet_links) {
      fuzz::check(is_magnet_link(link), "a magnet link starts with magnet:?", link);
      fuzz::check_utf8(link, "magnet link");
    }
    if (result.info_hash) fuzz::check_utf8(*result.info_hash, "info hash");
    if (result.size) fuzz::check_utf8(*result.size, "size");
    if (result.uploader) fuzz::check_utf8(*result.uploader, "uploader");
    if (result.category) fuzz::check_utf8(*result.category, "category");
  }
  const auto kept = dedup_torrent_results(std::move(results), true);
  std::set<std::string> hashes;
  for (const auto& result : kept) {
    // Rows without an info hash are skipped, so any number of them may remain after merging.
    if (result.info_hash) {
      // Comparing keys rather than raw hashes makes two spellings of one hash, such as base32 and
      // hex, count as a repeat; insert then returns false in second and the check fails.
      fuzz::check(hashes.insert(info_hash_key(*result.info_hash)).second, "a merged info hash appears once",
                  *result.info_hash);
    }
  }
}

// A refused body is an accepted outcome as long as its message is valid UTF-8.
void check_rows(Result<std::vector<TorrentSearchResult>> rows) {
  if (!rows) {
    fuzz::check_utf8(rows.error().message, "error message");
    return;
  }
  for (const auto& row : *rows) {
    fuzz::check(parse_url_or_none(row.url).has_value(), "a result's address is an absolute URL", row.url);
  }
  check_merged(std::move(*rows));
}

// Mirror rows are converted to the common result type first, so that both kinds of reader end in
// the same merge check.
void check_mirror_rows(Result<std::vector<MirrorTorrentResult>> rows) {
  if (!rows) {
    fuzz::check_utf8(rows.error().message, "error message");
    return;
  }
  std::vector<TorrentSearchResult> merged;
  for (auto& row : *rows) {
    fuzz::check(parse_url_or_none(row.url).has_value(), "a result's address is an absolute URL", row.url);
    // The row is moved from here, so its address has to be checked before this line.
    merged.push_back(torrent_result_from_mirror(std::move(row), true));
  }
  check_merged(std::move(merged));
}

using Reader = std::function<void(std::string_view body)>;

// Built on the first call and kept for the whole run. The order decides which reader a first byte
// selects, so adding or moving an entry changes what existing inputs exercise.
const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = [] {
    std::vector<Reader> list;
    for (const TorrentProvider& index : bundled_providers(Settings{})) {
      // The index is captured by value because the reader runs after the loop variable is gone.
      list.push_back([index](std::string_view body) {
        const std::string base = index.clearnet_mirrors.empty() ? "https://index.example" : index.clearnet_mirrors.front();
        if (style_rules(index.search.kind).json_api) {
          check_mirror_rows(parse_yts_results(body, index.id, base, kSearchUrl, "clearnet", kMax));
          return;
        }
        const ResultPageInput page{.html = body,
                                   .style = index.search.kind,
                                   .provider_id = index.id,
                                   .mirror_base = base,
                                   .index_mirrors = all_mirrors(index),
                                   .search_url = kSearchUrl,
                                   .query = kQuery,
                                   .via = "clearnet",
                                   .max_results = kMax,
                                   .with_magnets = true};
        // Answers a detail-page lookup with a fixed magnet link instead of fetching anything,
        // after checking the address the parser asked for.
        const auto detail = [](const std::string& url) {
          fuzz::check(parse_url_or_none(url).has_value(), "a detail page address is an absolute URL", url);
          return std::vector<std::string>{std::string(kDetailMagnet)};
        };
        auto rows = parse_html_results(page, detail);
        // The count is read before the rows are moved. They arrive in check_mirror_rows as a
        // successful Result, so its error branch serves only the JSON reader.
        fuzz::check(rows.size() <= kMaxRowsPerPage, "no more rows than a page gives");
        check_mirror_rows(std::move(rows));
      });
    }
    list.push_back([](std::string_view body) {
      check_rows(parse_nyaa_results(body, "https://nyaa.si", kSearchUrl, kMax));
    });
    list.push_back([](std::string_view body) {
      check_rows(parse_archive_results(body, "https://archive.org", kSearchUrl, kMax));
    });
    return list;
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  // The list always holds at least the last two readers, so the modulo never divides by zero. With
  // 10 readers, byte 23 would pick index 3, and bytes 8 and 9 Nyaa and the archive. An empty input
  // reads as byte 0 and runs the first reader on empty text.
  const Reader& reader = readers()[input.byte() % readers().size()];
  // Pages reach the readers as valid UTF-8 (the client repairs any that is not).
  reader(utf8_lossy(input.rest()));
  return 0;
}
