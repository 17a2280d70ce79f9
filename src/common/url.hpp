#pragma once
// WHATWG URL Standard: the basic URL parser and serializer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace discovery {

struct Url {
  std::string scheme;                 // lower-case, without ":"
  std::string username;               // percent-encoded
  std::string password;               // percent-encoded
  std::optional<std::string> host;    // serialized host: domain, dotted IPv4, "[v6]", opaque host
  std::optional<std::uint16_t> port;  // absent when default for the scheme
  std::vector<std::string> path;      // path segments (when !opaque_path)
  std::string opaque;                 // the opaque path (when opaque_path)
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  [[nodiscard]] bool is_special() const;
  [[nodiscard]] std::string href() const;          // full serialization
  [[nodiscard]] std::string href_without_fragment() const;
  [[nodiscard]] std::string pathname() const;      // serialized path
  [[nodiscard]] std::string origin() const;        // "scheme://host[:port]" or "null"
  [[nodiscard]] std::string host_with_port() const;
  // Explicit port, else the scheme's default (http 80, https 443, ws 80, wss 443, ftp 21).
  [[nodiscard]] std::optional<std::uint16_t> port_or_known_default() const;
  // The host without brackets for IPv6, as resolvers and sockets want it.
  [[nodiscard]] std::string hostname_for_lookup() const;
};

// Parse failures carry a short description such as "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name".
std::optional<Url> parse_url_or_none(std::string_view input, const Url* base = nullptr);
struct UrlParseResult {
  std::optional<Url> url;
  std::string error;  // set when !url
};
UrlParseResult parse_url(std::string_view input, const Url* base = nullptr);

// True when the text, as written, starts with "http://" or "https://" (lower case): the
// absolute web addresses that pages, settings and redirect parameters are taken at.
bool starts_with_http_scheme(std::string_view text);

// application/x-www-form-urlencoded parsing of a query string ("+" is space).
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);
// Percent-decoding ("%zz" left as is) to text: escapes that decode to bytes which are not
// UTF-8 ("%FF") become U+FFFD, as the WHATWG decoder does, so a decoded address or form
// value is always valid text.
std::string percent_decode(std::string_view text);

}  // namespace discovery
