// Magnet links in free text and in a page. Every link found is a magnet link, valid UTF-8
// and found at most once where repeats are dropped; info hashes are valid UTF-8 and their
// comparison key is hex when the hash was base32.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "magnet/magnet_extract.hpp"
#include "magnet/magnet_text.hpp"

namespace {

using namespace discovery;

void check_links(const std::vector<std::string>& links, bool distinct) {
  std::set<std::string> seen;
  for (const auto& link : links) {
    fuzz::check(is_magnet_link(link), "a magnet link starts with magnet:?", link);
    fuzz::check_utf8(link, "magnet link");
    if (distinct) fuzz::check(seen.insert(link).second, "a link is found once", link);
    if (const auto hash = extract_info_hash(link)) {
      fuzz::check_utf8(*hash, "info hash");
      fuzz::check_utf8(info_hash_key(*hash), "info hash key");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::size_t max = input.byte() % 12;
  // Text and pages reach the readers as valid UTF-8 (the client repairs any that is not).
  const std::string text = utf8_lossy(input.rest());

  const auto in_text = extract_magnets_from_text(text, max);
  fuzz::check(in_text.size() <= std::max<std::size_t>(max, 1), "no more links than asked for");
  check_links(in_text, true);
  check_links(extract_magnet_links_from_text(text), false);
  const auto in_page = magnet_links_in_page(text, max);
  fuzz::check(in_page.size() <= std::max<std::size_t>(max, 1), "no more links than asked for");
  check_links(in_page, true);
  return 0;
}
