/*
 * Guesses site addresses from the first words of a query and fetches them in order until enough
 * pages have answered. Words are cleaned into host labels, labels are put into the URL template,
 * and each successful page becomes a result with a title and a snippet. Failed requests are passed
 * over silently, so an empty list is a normal outcome. Nothing is shared between calls, and the
 * client lives for one probe.
 */
#include "search/direct_probe.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "html/html.hpp"
#include "net/http.hpp"
#include "providers/feed.hpp"

namespace discovery {
namespace {

constexpr std::size_t kMinWordBytes = 3;
constexpr std::array<std::string_view, 5> kTopLevelDomains = {"com", "org", "net", "io", "it"};
// Where pages usually keep their main content, most specific first; "body" catches all.
constexpr std::array<std::string_view, 5> kSnippetSelectors = {"article", "main", ".content", "#content", "body"};
// A browser's user agent: some sites answer scripts with an error page.
constexpr std::string_view kProbeUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0 Safari/537.36";

// One character outside the set rejects the whole word, so "café" is dropped rather than
// shortened. An empty word would pass; the length check in probe_words rules that out.
bool is_label_text(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The label goes in first. It cannot contain braces, so the second replacement affects only the
// template's own "{tld}".
std::string fill_template(std::string_view url_template, std::string_view label, std::string_view tld) {
  return replace_all(replace_all(url_template, "{label}", label), "{tld}", tld);
}

}  // namespace

std::vector<std::string> probe_words(std::string_view query) {
  std::vector<std::string> words;
  for (auto piece : split_whitespace(query)) {
    std::string word = to_lower_unicode(trim_non_word(piece));
    if (word.size() < kMinWordBytes || !is_label_text(word)) continue;
    // Compares with the last word kept, not the last one seen: "rust a rust" gives one "rust"
    // because "a" was too short, while "rust lang rust" keeps all three.
    if (!words.empty() && words.back() == word) continue;
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> probe_candidates(std::string_view query, std::string_view url_template) {
  const auto words = probe_words(query);
  std::vector<std::string> labels;
  if (!words.empty()) labels.push_back(words[0]);
  // For "rust lang" the labels are "rust" and "rustlang". All addresses of the first come before
  // those of the second, which matters because the probe stops early.
  if (words.size() >= 2) labels.push_back(words[0] + words[1]);

  std::vector<std::string> candidates;
  for (const auto& label : labels) {
    for (auto tld : kTopLevelDomains) candidates.push_back(fill_template(url_template, label, tld));
  }
  return candidates;
}

std::optional<std::string> extract_html_title(std::string_view page) {
  // Lower-casing can change byte lengths, so positions found here may not fit the original page.
  // The title is therefore cut from this copy and comes out in lower case.
  const std::string lowered = to_lower_unicode(page);
  const auto open = lowered.find("<title>");
  if (open == std::string::npos) return std::nullopt;
  const auto start = open + std::string_view("<title>").size();
  const auto close = lowered.find("</title>", start);
  if (close == std::string::npos) return std::nullopt;
  std::string title(trim(providers::decode_xml_entities(std::string_view(lowered).substr(start, close - start))));
  if (title.empty()) return std::nullopt;
  return title;
}

std::string extract_text_snippet_from_html(std::string_view page, std::size_t max_chars) {
  if (trim(page).empty()) return {};
  const auto document = html::Document::parse(page);
  std::string chosen;
  for (auto selector : kSnippetSelectors) {
    for (const auto& element : document.select(selector)) {
      std::string joined;
      for (const auto& piece : element.readable_text_pieces()) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
      }
      std::string text = collapse_whitespace(joined);
      // Length is compared in bytes, and on a tie the earlier element stays.
      if (text.size() > chosen.size()) chosen = std::move(text);
    }
    // A broader selector is tried only when the narrower ones gave no text, so a short article
    // wins over a long body.
    if (!chosen.empty()) break;
  }
  return std::string(trim(truncate_text(chosen, max_chars)));
}

Result<std::vector<SearchResult>> direct_domain_probe(std::string_view query, std::size_t limit,
                                                      const net::CancelToken& cancel, const ProbeOptions& options) {
  std::vector<SearchResult> found;
  const auto candidates = probe_candidates(query, options.url_template);
  // No usable words is a success with no hits, and no client is built for it.
  if (candidates.empty()) return found;

  net::ClientConfig config;
  config.user_agent = std::string(kProbeUserAgent);
  config.timeout = options.client_timeout;
  auto client = net::HttpClient::create(std::move(config));
  if (!client) return std::unexpected(client.error());

  const std::size_t wanted = std::min(limit, kProbeMaxResults);
  for (const auto& candidate : candidates) {
    // Cancellation ends the loop with the pages found so far, not with an error. A limit of 0
    // stops before the first request.
    if (found.size() >= wanted || cancel.cancelled()) break;
    net::Request request;
    request.url = candidate;
    request.body_limit = net::kPageBodyLimit;
    request.cancel = cancel;
    auto response = client->get(request);
    if (!response || !response->success()) continue;
    // An unreadable body does not discard the hit: the site answered, so it is kept with its
    // address as title and an empty snippet.
    const std::string body = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit).value_or("");

    SearchResult hit;
    hit.title = extract_html_title(body).value_or(candidate);
    // This is the address that was requested; a redirect does not alter it.
    hit.url = candidate;
    hit.content = extract_text_snippet_from_html(body, kProbeSnippetChars);
    hit.engine = "direct-domain-probe";
    hit.provider = std::string(kDirectProbeProvider);
    hit.source_domain = source_domain(candidate);
    hit.via = "clearnet";
    found.push_back(std::move(hit));
  }
  return found;
}

}  // namespace discovery
