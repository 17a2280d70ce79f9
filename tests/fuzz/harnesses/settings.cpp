// The endpoint settings (KOVRA_DISCOVERY_ENDPOINTS) given inline. A value the reader takes
// holds only http and https addresses that parse; one it refuses says why, in text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/settings.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "fuzz_support.hpp"

using namespace discovery;

namespace {

void check_address(std::string_view address) {
  const auto url = parse_url_or_none(address);
  fuzz::check(url && (url->scheme == "http" || url->scheme == "https"), "a taken address is an http or https URL",
              address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Environment values are text (bytes that are not count as absent). A value that does
  // not start with "{" names a file, which is not what this harness reads.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(bytes) || !trim(bytes).starts_with('{')) return 0;
  const auto settings = Settings::from_value(bytes);
  if (!settings) {
    fuzz::check_utf8(settings.error().message, "error message");
    fuzz::check(settings.error().message.starts_with("invalid KOVRA_DISCOVERY_ENDPOINTS: "), "the error names the variable",
                settings.error().message);
    return 0;
  }
  for (const auto& [key, address] : settings->web_endpoints) check_address(address);
  check_address(settings->nyaa);
  check_address(settings->archive);
  check_address(settings->doh_primary);
  check_address(settings->doh_fallback);
  check_address(settings->direct_probe);
  for (const auto& [id, lists] : settings->torrent_indexes) {
    for (const auto* list : {&lists.clearnet, &lists.proxy, &lists.onion}) {
      if (*list) {
        for (const auto& address : **list) check_address(address);
      }
    }
  }
  return 0;
}
