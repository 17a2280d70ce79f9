// Reads URLs with the program's own parser for the differential check against Node's
// (url_differential.mjs). One case per input line: the input and the base in hex, the
// base "-" when there is none. One answer per line: "ok <href>" or "failure".
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "common/url.hpp"

namespace {

std::string from_hex(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string input = from_hex(std::string_view(line).substr(0, space));
    const std::string_view base_text = space == std::string::npos ? "-" : std::string_view(line).substr(space + 1);
    std::optional<discovery::Url> base;
    if (base_text != "-") {
      base = discovery::parse_url_or_none(from_hex(base_text));
      if (!base) {
        std::cout << "failure\n";
        continue;
      }
    }
    const auto url = discovery::parse_url_or_none(input, base ? &*base : nullptr);
    std::cout << (url ? "ok " + url->href() : std::string("failure")) << '\n';
  }
  return 0;
}
