// A DNS-over-HTTPS JSON answer. Every address read is one: it parses as an IPv4 or IPv6
// host, as the guard will read it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.hpp"
#include "common/url.hpp"
#include "doh/doh.hpp"
#include "fuzz_support.hpp"

using namespace discovery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto answers = parse_doh_answers(body);
  if (!answers) {
    fuzz::check_utf8(answers.error().message, "error message");
    return 0;
  }
  for (const auto& address : *answers) {
    const bool v6 = address.find(':') != std::string::npos;
    const auto url = parse_url_or_none("http://" + (v6 ? "[" + address + "]" : address) + "/");
    fuzz::check(url && url->host && (v6 ? url->host->starts_with('[') : *url->host == address),
                "an answer is an IP address", address);
  }
  return 0;
}
