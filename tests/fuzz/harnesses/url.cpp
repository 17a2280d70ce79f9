// The URL parser and serializer. The input is a URL, or a URL, a NUL byte and the base it
// is read against. A URL that parses serializes to ASCII, and that text parses back to
// the same URL; the helpers that read URLs from pages take any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "common/url.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace discovery;

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  fuzz::check(is_ascii(href), "a serialized URL is ASCII", href);
  const auto again = parse_url(href);
  fuzz::check(again.url.has_value(), "a serialized URL parses", href + " : " + again.error);
  fuzz::check(again.url->href() == href, "a serialized URL parses back to itself", href + " -> " + again.url->href());
  fuzz::check(again.url->origin() == url.origin(), "the origin survives serialization", href);
  fuzz::check_utf8(url.pathname(), "pathname");
  fuzz::check_utf8(url.host_with_port(), "host with port");
  fuzz::check_utf8(url.hostname_for_lookup(), "host name for lookup");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Addresses reach the parser from text the program has already made valid UTF-8.
  const std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::size_t split = text.find('\0');
  const std::string_view input = std::string_view(text).substr(0, split);

  std::optional<Url> base;
  if (split != std::string::npos) {
    base = parse_url_or_none(std::string_view(text).substr(split + 1));
    if (base) check_round_trip(*base);
  }
  const auto parsed = parse_url(input, base ? &*base : nullptr);
  if (parsed.url) {
    check_round_trip(*parsed.url);
  } else {
    fuzz::check(!parsed.error.empty(), "a failed parse says why", input);
  }

  fuzz::check_utf8(source_domain(input), "source domain");
  (void)starts_with_http_scheme(input);
  for (const auto& [name, value] : parse_form_urlencoded(input)) {
    (void)name;
    (void)value;
  }
  (void)percent_decode(input);
  return 0;
}
