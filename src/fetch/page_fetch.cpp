#include "fetch/page_fetch.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "fetch/guard.hpp"

namespace discovery {

Result<std::string> web_fetch_page(const TransportLayer& transport, std::string_view url,
                                   const PageReading& reading) {
  GuardOptions guard;
  guard.allow_onion_without_resolution = transport.tor_client.has_value();
  auto target = validate_public_fetch_url(url, guard);
  if (!target) return std::unexpected(target.error());

  const std::string href = target->href();
  const bool onion = href.find(".onion") != std::string::npos;
  const net::HttpClient& client = transport.select(onion);

  auto response = guarded_get(client, *target, net::kPageBodyLimit, guard);
  if (!response) return std::unexpected(response.error());
  if (!response->success()) return fail("fetch failed: HTTP " + net::status_text(response->status));

  // Links are resolved against the address the page came from, after any redirect.
  const std::string final_url = response->url;
  auto body = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit);
  if (!body) return std::unexpected(body.error());

  const std::size_t needed = reading.start + std::min(reading.max_length, SIZE_MAX - reading.start);
  const PageContent page = read_page(*body, reading.format, final_url, needed);
  const std::string piece = page_piece(page.text, reading.start, reading.max_length);
  std::string out;
  out.reserve(page.title.size() + href.size() + piece.size() + 16);
  out += "Title: ";
  out += page.title;
  out += "\nURL: ";
  out += href;
  out += "\n\n";
  out += piece;
  return out;
}

}  // namespace discovery
