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

Result<std::string> fetch_page_text(const net::HttpClient& client, net::Request request,
                                    std::string_view failure_prefix) {
  request.body_limit = net::kPageBodyLimit;
  auto response = client.get(request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (!response->success()) {
    std::string message(failure_prefix);
    message += ": HTTP ";
    message += net::status_text(response->status);
    return fail(std::move(message));
  }
  return net::read_response_text_limited(std::move(*response), net::kPageBodyLimit);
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
