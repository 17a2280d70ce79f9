#include "magnet/magnet_extract.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/text.hpp"
#include "common/version.hpp"
#include "fetch/document.hpp"
#include "fetch/guard.hpp"
#include "html/html.hpp"
#include "net/http.hpp"
#include "magnet/magnet_text.hpp"

namespace discovery {
namespace {

constexpr std::string_view kMagnetPrefix = "magnet:?";
constexpr std::string_view kMagnetAnchors = "a[href^=\"magnet:?\"]";
constexpr std::chrono::milliseconds kClientTimeout{15000};

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xc0) return 1;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  return 4;
}

// A magnet link in free text ends at white space, a quote or an angle bracket.
std::size_t magnet_token_end(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"' || c == '\'' || c == '<' || c == '>') return pos;
    const std::size_t len = std::min(sequence_length(c), text.size() - pos);
    if (c >= 0x80 || c <= 0x20 || c == 0x7f) {
      // Decode just this character to ask whether it is white space.
      char32_t cp = c;
      if (len > 1) {
        cp = c & (0xff >> (len + 1));
        for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (text[pos + i] & 0x3f);
      }
      if (is_unicode_whitespace(cp)) return pos;
    }
    pos += len;
  }
  return text.size();
}

void append_distinct(std::vector<std::string>& links, std::string link) {
  if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(std::move(link));
}

}  // namespace

std::vector<std::string> extract_magnet_links_from_text(std::string_view text) {
  std::vector<std::string> links;
  std::size_t pos = 0;
  while ((pos = text.find(kMagnetPrefix, pos)) != std::string_view::npos) {
    const std::size_t end = magnet_token_end(text, pos);
    std::string link = normalize_magnet(text.substr(pos, end - pos));
    if (is_magnet_link(link)) links.push_back(std::move(link));
    pos = end;
  }
  return links;
}

std::vector<std::string> magnet_links_in_page(std::string_view html, std::size_t max_links) {
  max_links = std::max<std::size_t>(max_links, 1);
  std::vector<std::string> links;
  const auto document = html::Document::parse(html);
  for (const auto& anchor : document.select(kMagnetAnchors)) {
    if (links.size() >= max_links) return links;
    auto href = anchor.attr("href");
    if (!href) continue;
    std::string link = normalize_magnet(*href);
    if (is_magnet_link(link)) append_distinct(links, std::move(link));
  }
  // Links in scripts, comments, plain text and other attributes, after the anchors.
  if (links.size() < max_links) {
    for (auto& link : extract_magnet_links_from_text(html)) {
      if (links.size() >= max_links) break;
      append_distinct(links, std::move(link));
    }
  }
  return links;
}

bool is_magnet_address(std::string_view input) {
  return trim(input).starts_with(kMagnetPrefix);
}

Result<std::vector<std::string>> extract_magnet_links(std::string_view input, std::size_t max_links,
                                                      const net::CancelToken& cancel) {
  // A magnet link given instead of a page is its own answer; nothing is fetched.
  if (is_magnet_address(input)) return std::vector{normalize_magnet(input)};

  // Never through Tor, so onion names get no exemption from resolution.
  auto target = validate_public_fetch_url(input);
  if (!target) return std::unexpected(target.error());

  net::ClientConfig config;
  config.user_agent = module_user_agent("torrent");
  config.timeout = kClientTimeout;
  auto client = net::HttpClient::create(std::move(config));
  if (!client) return std::unexpected(client.error());

  auto fetched = fetch_document(*client, *target, {}, {}, cancel);
  if (!fetched) return std::unexpected(fetched.error());
  if (!fetched->success()) return std::vector<std::string>{};

  // An oversized or unreadable page is treated as a page without links.
  const auto& page = fetched->document;
  return magnet_links_in_page(page ? page->text : std::string(), max_links);
}

}  // namespace discovery
