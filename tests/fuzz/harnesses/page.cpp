// A fetched page read as its main text or as Markdown, and the piece one reading returns.
// The input starts with the reading: a byte of flags (bit 0: Markdown, bit 1: read at an
// address, so relative links resolve), the start and the length (two bytes each); the page
// follows. Whatever is returned is valid UTF-8; a page written only as far as a piece needs
// gives that piece as the whole text does; the pieces of consecutive readings tile the
// whole text; every link and image of the Markdown, as a CommonMark reader finds them,
// is an absolute URL. The Markdown reading goes through the readable-content extractor and
// the page's metadata (meta tags, JSON-LD): every field of it is valid UTF-8 and a
// canonical address is absolute.
#include <cmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "common/url.hpp"
#include "fetch/page_reading.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace discovery;

constexpr std::string_view kPageUrl = "https://docs.example/guide/intro.html?v=2";

// The most readings the tiling check makes, so that a one-byte length stays cheap.
constexpr std::size_t kMaxPieces = 64;

void check_pieces_tile(std::string_view text, std::size_t length) {
  if (text.empty()) return;
  length = std::max(length, text.size() / kMaxPieces + 1);
  std::string joined;
  for (std::size_t start = 0; start < text.size(); start += length) {
    std::string piece = page_piece(text, start, length);
    if (piece.ends_with(kTruncationMarker)) piece.resize(piece.size() - kTruncationMarker.size());
    joined += piece;
  }
  fuzz::check(joined == text, "the pieces of consecutive readings tile the whole text");
}

void check_links_absolute(const std::string& markdown) {
  using Document = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;
  const Document document(cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT),
                          cmark_node_free);
  using Walk = std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)>;
  const Walk walk(cmark_iter_new(document.get()), cmark_iter_free);
  for (auto event = cmark_iter_next(walk.get()); event != CMARK_EVENT_DONE; event = cmark_iter_next(walk.get())) {
    cmark_node* node = cmark_iter_get_node(walk.get());
    const auto type = cmark_node_get_type(node);
    if (event != CMARK_EVENT_ENTER || (type != CMARK_NODE_LINK && type != CMARK_NODE_IMAGE)) continue;
    const char* destination = cmark_node_get_url(node);
    const std::string_view url = destination == nullptr ? "" : destination;
    fuzz::check(parse_url_or_none(url).has_value(), "Markdown links are absolute",
                std::string(url) + "\n--- in ---\n" + markdown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t flags = input.byte();
  const std::size_t start = input.u16();
  const std::size_t length = std::max<std::size_t>(input.u16(), 1);
  const std::string_view html = input.rest();
  const PageFormat format = (flags & 1) != 0 ? PageFormat::markdown : PageFormat::text;
  const std::string_view page_url = (flags & 2) != 0 ? kPageUrl : std::string_view{};

  const PageContent whole = read_page(html, format, page_url);
  fuzz::check_utf8(whole.title, "title");
  fuzz::check_utf8(whole.text, "text");
  const std::string piece = page_piece(whole.text, start, length);
  fuzz::check_utf8(piece, "piece");

  const PageContent part = read_page(html, format, page_url, start + length);
  fuzz::check(page_piece(part.text, start, length) == piece,
              "a page written as far as a piece needs gives the piece the whole text gives");

  check_pieces_tile(whole.text, length);
  if (format == PageFormat::markdown) {
    check_links_absolute(whole.text);
    const PageMetadata& about = whole.metadata;
    for (const std::string* field : {&about.title, &about.byline, &about.published, &about.site_name, &about.language,
                                     &about.description, &about.canonical_url}) {
      fuzz::check_utf8(*field, "metadata");
    }
    fuzz::check(about.canonical_url.empty() || parse_url_or_none(about.canonical_url).has_value(),
                "a canonical address is absolute", about.canonical_url);
  }

  const PageText plain = extract_page_text(html);
  fuzz::check_utf8(plain.title, "plain title");
  fuzz::check_utf8(plain.text, "plain text");
  return 0;
}
