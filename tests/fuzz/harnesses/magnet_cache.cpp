// The magnet cache file, as start-up reads it from disk. A file that reads is read the same
// from text and from a stream, leaves out exactly the entries that expired, and written
// back in the cache's own form reads again as the same entries.
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "magnet/magnet_cache.hpp"

using namespace discovery;

namespace {

bool same(const std::map<std::string, CacheEntry>& a, const std::map<std::string, CacheEntry>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.magnet != j->second.magnet || i->second.expires_at != j->second.expires_at) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint64_t now = input.u16();  // small, so that the inputs' numbers straddle it
  const std::string_view text = input.rest();

  const auto all = parse_cache_file(text);
  std::istringstream stream{std::string(text)};
  const auto live = read_cache_file(stream, now);
  fuzz::check(all.has_value() == live.has_value(), "a file reads from text as from a stream");
  if (!all) return 0;

  std::map<std::string, CacheEntry> expected = *all;
  std::erase_if(expected, [now](const auto& item) { return item.second.expires_at <= now; });
  fuzz::check(same(*live, expected), "exactly the expired entries are left out");

  const std::string written = serialize_cache_file(*all);
  fuzz::check_utf8(written, "the written file");
  const auto again = parse_cache_file(written);
  fuzz::check(again && same(*again, *all), "a written file reads as the entries written", written);
  return 0;
}
