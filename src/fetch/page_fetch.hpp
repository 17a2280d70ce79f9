#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "fetch/page_reading.hpp"
#include "net/call_control.hpp"
#include "transport/transport.hpp"

namespace discovery {

// One public page as one reading gives it: its title, the address asked for, and the
// piece of its text (PagePiece: the piece or a note, its offsets, whether more remains).
struct FetchedPage {
  std::string title;
  std::string url;
  PagePiece piece;
  std::string content_type;          // as declared without parameters, or as recognised
  std::string charset;               // the encoding the text was decoded from; empty for a PDF
  std::optional<std::size_t> pages;  // a PDF's page count
  PageMetadata metadata;             // what an HTML page says about itself, read by the Markdown reading
  bool cut = false;                  // an HTML page longer than the body limit, read as far as it
};

// A PDF may be this large in the Markdown mode; every other body, and every body in the
// text mode, keeps the page body limit (in the Markdown mode an HTML page past it is read
// as far as it goes).
inline constexpr std::size_t kPdfBodyLimit = 25'000'000;

// Fetches and reads one public page. Fetching it and reading it are the two steps of
// `control`'s progress; its token abandons the request.
Result<FetchedPage> fetch_public_page(const TransportLayer& transport, std::string_view url,
                                      const PageReading& reading = {}, const net::CallControl& control = {});

// "Title: …\nURL: …\n\n<piece>", the piece followed by the truncation marker when more remains.
std::string render_fetched_page(const FetchedPage& page);

// One public page as "Title: …\nURL: …\n\n<main text>": with the default reading, its plain
// text cut after 15,000 bytes; otherwise the piece and the form the reading asks for.
Result<std::string> web_fetch_page(const TransportLayer& transport, std::string_view url,
                                   const PageReading& reading = {});

}  // namespace discovery
