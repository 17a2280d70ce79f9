// The bot-challenge detector, which reads pages that gave no results.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/challenge.hpp"
#include "common/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Pages reach the detector as valid UTF-8 (the client repairs any that is not).
  const std::string page = discovery::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)discovery::looks_like_bot_challenge(page);
  return 0;
}
