#include "fetch/page_fetch.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "fetch/guard.hpp"

namespace discovery {

Result<FetchedPage> fetch_public_page(const TransportLayer& transport, std::string_view url,
                                      const PageReading& reading, const net::CallControl& control) {
  GuardOptions guard;
  guard.allow_onion_without_resolution = transport.tor_client.has_value();
  auto target = validate_public_fetch_url(url, guard);
  if (!target) return std::unexpected(target.error());

  std::string href = target->href();
  const bool onion = href.find(".onion") != std::string::npos;
  const net::HttpClient& client = transport.select(onion);

  auto response = guarded_get(client, *target, net::kPageBodyLimit, guard, control.cancel);
  if (!response) return std::unexpected(response.error());
  if (!response->success()) return fail("fetch failed: HTTP " + net::status_text(response->status));

  // Links are resolved against the address the page came from, after any redirect.
  const std::string final_url = response->url;
  auto body = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit);
  if (!body) return std::unexpected(body.error());
  net::ProgressCounter progress(control.progress);
  progress.expect(2);
  progress.step("fetched");

  const std::size_t needed = reading.start + std::min(reading.max_length, SIZE_MAX - reading.start);
  PageContent page = read_page(*body, reading.format, final_url, needed);
  FetchedPage fetched{std::move(page.title), std::move(href), cut_page_piece(page.text, reading.start, reading.max_length),
                      std::move(page.metadata)};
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

Result<std::string> web_fetch_page(const TransportLayer& transport, std::string_view url,
                                   const PageReading& reading) {
  auto page = fetch_public_page(transport, url, reading);
  if (!page) return std::unexpected(page.error());
  return render_fetched_page(*page);
}

}  // namespace discovery
