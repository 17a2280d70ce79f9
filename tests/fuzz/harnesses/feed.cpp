// The feed reader: RSS items, Atom entries and the text cleaners they share. Every item's
// link is a URL, and what they return is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.hpp"
#include "common/url.hpp"
#include "fuzz_support.hpp"
#include "providers/feed.hpp"

using namespace discovery;
using namespace discovery::providers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::size_t max = input.byte() % 50;
  // Feeds reach the reader as valid UTF-8 (the client repairs any that is not).
  const std::string document = utf8_lossy(input.rest());

  const auto items = parse_feed_items(document, max);
  fuzz::check(items.size() <= max, "no more items than asked for");
  for (const auto& item : items) {
    fuzz::check(parse_url_or_none(item.link).has_value(), "every item's link is a URL", item.link);
    fuzz::check_utf8(item.title, "title");
    fuzz::check_utf8(item.link, "link");
    fuzz::check_utf8(item.description, "description");
  }
  for (const auto& result : feed_search_results(document, max, "feed", "feed")) fuzz::check_result(result);
  fuzz::check_utf8(clean_feed_text(document), "cleaned text");
  if (const auto title = extract_xml_tag(document, "title")) fuzz::check_utf8(*title, "tag text");
  return 0;
}
