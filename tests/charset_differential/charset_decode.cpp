// Decodes bytes with the program's own decoder for the differential check against the
// Encoding standard's JavaScript implementation (charset_differential.mjs). One case per
// input line: a label, a space, the bytes in hex. One answer per line: the UTF-8 text in
// hex, or "unknown" for a label the decoder does not know. "labels" alone on a line
// answers with every label, one line of them separated by spaces.
#include <iostream>
#include <string>
#include <string_view>

#include "common/charset.hpp"

namespace {

std::string from_hex(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "labels") {
      for (const std::string_view label : discovery::encoding_labels()) std::cout << label << ' ';
      std::cout << '\n';
      continue;
    }
    const auto space = line.find(' ');
    const discovery::Encoding* encoding = discovery::encoding_for_label(line.substr(0, space));
    if (encoding == nullptr) {
      std::cout << "unknown\n";
      continue;
    }
    const std::string bytes = space == std::string::npos ? "" : from_hex(std::string_view(line).substr(space + 1));
    std::cout << encoding->name << ' ' << to_hex(discovery::decode_to_utf8(bytes, *encoding)) << '\n';
  }
  return 0;
}
