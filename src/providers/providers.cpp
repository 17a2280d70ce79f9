#include "providers/providers.hpp"

#include <chrono>
#include <utility>

#include "common/challenge.hpp"
#include "common/url.hpp"
#include "common/text.hpp"

namespace discovery::providers {

net::ClientConfig provider_client_config(std::string user_agent) {
  net::ClientConfig config;
  config.user_agent = std::move(user_agent);
  config.timeout = std::chrono::seconds(15);
  return config;
}

PreparedRequest browser_page_request(std::string url) {
  PreparedRequest prepared{provider_client_config(std::string(kBrowserUserAgent)), {}};
  prepared.client.decode_content = true;
  prepared.request.url = std::move(url);
  prepared.request.headers = {{"Accept-Language", std::string(kAcceptLanguage)}};
  prepared.request.body_limit = net::kPageBodyLimit;
  return prepared;
}

std::string failed_prefix(std::string_view label) { return std::string(label) + " provider failed"; }

std::string no_results_message(std::string_view label) {
  return std::string(label) + " provider returned no results";
}

std::unexpected<Error> no_results_error(std::string_view message, std::string_view page) {
  if (looks_like_bot_challenge(page)) return fail(std::string(message) + ": " + std::string(kBlockedByChallenge));
  return fail(std::string(message));
}

SearchResult labelled_result(std::string title, std::string url, std::string content, const ResultLabel& label) {
  SearchResult result;
  result.title = std::move(title);
  result.source_domain = source_domain(url);
  result.url = std::move(url);
  result.content = std::move(content);
  result.engine = std::string(label.engine);
  result.provider = std::string(label.provider);
  result.via = std::string(label.via);
  if (label.endpoint) result.endpoint = std::string(*label.endpoint);
  return result;
}

bool redirected_to(const net::Response& response, std::string_view requested, std::string_view page) {
  auto without_query = [](std::string_view text) -> std::optional<std::string> {
    auto url = parse_url_or_none(text);
    if (!url) return std::nullopt;
    url->query.reset();
    url->fragment.reset();
    return url->href();
  };
  const auto final_page = without_query(response.url);
  const auto asked = parse_url_or_none(requested);
  return final_page && asked && asked->href() != response.url && final_page == without_query(page);
}

CallOutcome failed_call(std::string message, std::string cause, int status, bool refused) {
  return CallOutcome{fail(std::move(message)), refused, status, std::move(cause)};
}

std::string innermost_cause(const Error& error) {
  return error.causes.empty() ? error.message : error.causes.back();
}

std::string joined_text(const html::Element& element) { return joined_text(element.text_pieces()); }

std::string joined_text(const std::vector<std::string>& pieces) {
  std::string text;
  bool first = true;
  for (const std::string& piece : pieces) {
    if (!first) text += ' ';
    text += piece;
    first = false;
  }
  return std::string(trim(text));
}

std::string shown_text(const html::Element& element) {
  std::string text;
  for (const std::string& piece : element.text_pieces()) text += piece;
  return collapse_whitespace(text);
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace discovery::providers
