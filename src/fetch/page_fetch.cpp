/*
 * Takes a URL through validation, download, extraction and cutting, and can render the result as
 * one text. Each stage runs only if the one before succeeded, and its error goes back to the
 * caller unchanged, except that an unsuccessful HTTP status becomes a message of its own.
 */
#include "fetch/page_fetch.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "fetch/document.hpp"
#include "fetch/guard.hpp"
#include "fetch/page_reading.hpp"

namespace discovery {

Result<FetchedPage> fetch_public_page(const TransportLayer& transport, std::string_view url,
                                      const PageReading& reading, const net::CallControl& control) {
  GuardOptions guard;
  // Onion names are let through unresolved only when a Tor client is configured.
  guard.allow_onion_without_resolution = transport.tor_client.has_value();
  auto target = validate_public_fetch_url(url, guard);
  if (!target) return std::unexpected(target.error());

  std::string href = target->href();
  const bool onion = href.find(".onion") != std::string::npos;
  const net::HttpClient& client = transport.select(onion);

  ReadLimits limits;
  if (reading.format == PageFormat::markdown) {
    limits.pdf = kPdfBodyLimit;
    limits.html_prefix = true;
  }
  auto fetched_document = fetch_document(client, *target, guard, limits, control.cancel);
  if (!fetched_document) return std::unexpected(fetched_document.error());
  // The status is checked before the document's own error, so an HTTP failure is reported as such.
  if (!fetched_document->success()) return fail("fetch failed: HTTP " + net::status_text(fetched_document->status));
  auto& document = fetched_document->document;
  if (!document) return std::unexpected(document.error());
  // Links are resolved against the address the page came from, after any redirect.
  const std::string& final_url = fetched_document->url;
  // Created after the checks above, so a failed fetch reports no step.
  net::ProgressCounter progress(control.progress);
  progress.expect(2);
  progress.step("fetched");

  // The length is capped before adding so that the sum cannot wrap: start 30,000 and length 15,000
  // need 45,000 bytes, and a huge length stops at SIZE_MAX.
  const std::size_t needed = reading.start + std::min(reading.max_length, SIZE_MAX - reading.start);
  auto content = read_content(*document, reading.format, final_url, needed);
  if (!content) return std::unexpected(content.error());
  // The values follow the field order of FetchedPage. The address is the validated one from before
  // any redirect, unlike the one used for links.
  FetchedPage fetched{std::move(content->title), std::move(href),
                      cut_page_piece(content->text, reading.start, reading.max_length),
                      std::move(document->content_type), std::move(document->charset), content->pages,
                      std::move(content->metadata), document->cut};
  progress.step("extracted");
  return fetched;
}

std::string render_fetched_page(const FetchedPage& page) {
  std::string out;
  out.reserve(page.title.size() + page.url.size() + page.piece.text.size() + 32);
  out += "Title: ";
  out += page.title;
  out += "\nURL: ";
  out += page.url;
  out += "\n\n";
  out += page.piece.text;
  if (page.piece.truncated) out += kTruncationMarker;
  return out;
}

// Passes no call control, so the default one applies.
Result<std::string> web_fetch_page(const TransportLayer& transport, std::string_view url,
                                   const PageReading& reading) {
  auto page = fetch_public_page(transport, url, reading);
  if (!page) return std::unexpected(page.error());
  return render_fetched_page(*page);
}

}  // namespace discovery
