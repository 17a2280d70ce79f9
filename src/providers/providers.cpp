#include "providers/providers.hpp"

#include <chrono>
#include <utility>

#include "common/text.hpp"

namespace discovery::providers {

net::ClientConfig provider_client_config(std::string user_agent) {
  net::ClientConfig config;
  config.user_agent = std::move(user_agent);
  config.timeout = std::chrono::seconds(15);
  return config;
}

std::string joined_text(const html::Element& element) {
  std::string text;
  bool first = true;
  for (const std::string& piece : element.text_pieces()) {
    if (!first) text += ' ';
    text += piece;
    first = false;
  }
  return std::string(trim(text));
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace discovery::providers
