#pragma once
// The last resort of a web search: when no engine found anything, try the web sites the
// query probably names ("rust lang" -> rust.com, rust.org, ..., rustlang.com, ...).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "net/cancel.hpp"

namespace discovery {

// The `provider` of the probe's hits.
inline constexpr std::string_view kDirectProbeProvider = "direct-probe";
inline constexpr std::size_t kProbeMaxResults = 3;
inline constexpr std::size_t kProbeSnippetChars = 260;

// Lower-cased query words made only of ASCII letters, digits and "-", at least 3 bytes,
// consecutive repeats removed.
std::vector<std::string> probe_words(std::string_view query);

// Candidate addresses from the template ("https://{label}.{tld}"): the first word, then
// the first two words joined, each under com, org, net, io, it. At most ten.
std::vector<std::string> probe_candidates(std::string_view query, std::string_view url_template);

// The text between the first "<title>" and the next "</title>" of the lower-cased page,
// entities decoded and trimmed; absent when missing or blank.
std::optional<std::string> extract_html_title(std::string_view page);

// The readable text (no script, style or template text) of the first of article, main,
// .content, #content, body that has any, its longest match, white space collapsed and cut
// to `max_chars` characters (+ "..."). Empty when the page has no text.
std::string extract_text_snippet_from_html(std::string_view page, std::size_t max_chars);

struct ProbeOptions {
  std::string url_template = "https://{label}.{tld}";
  std::chrono::milliseconds client_timeout{8000};
};

// Requests the candidates one after the other, directly (never through Tor), and keeps
// up to min(limit, 3) pages that answer 2xx. Fails only when no client can be built.
Result<std::vector<SearchResult>> direct_domain_probe(std::string_view query, std::size_t limit,
                                                      const net::CancelToken& cancel,
                                                      const ProbeOptions& options = {});

}  // namespace discovery
