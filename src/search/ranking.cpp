/*
 * Turns the raw hits of several providers into one ranked list. Repeats fall out by URL key first,
 * then every survivor is scored from its provider's weight, bonuses, term overlap and domain
 * penalties, and sorting, the term filter and the limit follow in that order. The query is split
 * into terms once, and scoring and filter measure the same text against them, so they agree on
 * which hits match nothing. No state outlives a call.
 */
#include "search/ranking.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "common/text.hpp"
#include "common/url.hpp"
#include "providers/registry.hpp"
#include "search/direct_probe.hpp"

namespace discovery {
namespace {

constexpr std::size_t kMaxQueryTerms = 12;
constexpr std::size_t kMinTermBytes = 3;

// The direct site probe is no engine of the registry; its hits weigh between DuckDuckGo's
// and Bing's.
constexpr double kDirectProbeWeight = 1.62;

constexpr double kEngineBonus = 0.15;
constexpr double kLongContentBonus = 0.15;
constexpr std::size_t kLongContentBytes = 80;
// One match among the 12 terms allowed scores 0.9 / 12 = 0.075, so this bound separates "no term
// found" from "at least one found".
constexpr double kLowOverlapThreshold = 0.01;
constexpr double kLowOverlapPenalty = -0.3;
constexpr double kSameDomainPenalty = -0.18;
constexpr double kUnknownDomainPenalty = -0.1;
constexpr double kOverlapWeight = 0.9;

// Hits without a domain share this bucket, so from the second on they also take the same-domain
// penalty.
constexpr std::string_view kUnknownDomain = "unknown";

// The URL is part of the text, so a term that appears only in the address still counts as a match.
std::string scored_text(const SearchResult& result) {
  std::string text;
  text.reserve(result.title.size() + result.content.size() + result.url.size() + 2);
  text += result.title;
  text += ' ';
  text += result.content;
  text += ' ';
  text += result.url;
  return text;
}

double round_to_cents(double value) { return std::round(value * 100.0) / 100.0; }

}  // namespace

std::string normalize_url_key(std::string_view url) {
  auto parsed = parse_url_or_none(url);
  if (!parsed) return to_lower_unicode(trim(url));
  std::string key = parsed->href_without_fragment();
  while (key.ends_with('/')) key.pop_back();
  return replace_all(to_lower_unicode(key), "http://", "https://");
}

std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  for (auto piece : split_whitespace(query)) {
    std::string term = to_lower_unicode(trim_non_word(piece));
    if (term.size() < kMinTermBytes) continue;
    // A repeated word would otherwise weigh twice in the overlap share.
    if (std::find(terms.begin(), terms.end(), term) != terms.end()) continue;
    terms.push_back(std::move(term));
    if (terms.size() == kMaxQueryTerms) break;
  }
  return terms;
}

// Terms match as substrings, so "art" is found in "party". Two of three terms found give 2 / 3 *
// 0.9 = 0.6.
double query_overlap_score(std::string_view text, const std::vector<std::string>& terms) {
  if (terms.empty()) return 0.0;
  const std::string lowered = to_lower_unicode(text);
  std::size_t found = 0;
  for (const auto& term : terms) {
    if (lowered.find(term) != std::string::npos) ++found;
  }
  return (static_cast<double>(found) / static_cast<double>(terms.size())) * kOverlapWeight;
}

double provider_weight(std::string_view provider) {
  // No two rules claim the same text (a registry test sees to it), so their order does not matter.
  for (const providers::WebProvider* engine : providers::web_providers()) {
    if (engine->score.claims(provider)) return engine->score.weight;
  }
  if (provider.starts_with(kDirectProbeProvider)) return kDirectProbeWeight;
  return providers::kDefaultProviderWeight;
}

std::vector<SearchResult> rank_and_dedup(std::vector<SearchResult> results, std::size_t limit,
                                         std::string_view query) {
  const auto terms = query_terms(query);

  std::vector<SearchResult> kept;
  kept.reserve(results.size());
  std::set<std::string> seen;
  for (auto& result : results) {
    if (trim(result.url).empty()) continue;
    std::string key = normalize_url_key(result.url);
    // The insert both tests and records the key, so the first hit of a URL stays and later ones
    // go, whatever their provider.
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    // Filled in before scoring, because the domain counts and the sort both read it.
    if (trim(result.source_domain).empty()) result.source_domain = source_domain(result.url);
    kept.push_back(std::move(result));
  }

  // The same-domain penalty follows this (input) order, so the provider order of the
  // pass decides which hit of a site counts as its first.
  std::map<std::string, std::uint32_t, std::less<>> domain_counts;
  for (auto& result : kept) {
    const std::string domain =
        trim(result.source_domain).empty() ? std::string(kUnknownDomain) : result.source_domain;
    // Holds the number of earlier hits from this domain: the first pays nothing, the third 2 *
    // -0.18 = -0.36.
    std::uint32_t& count = domain_counts[domain];

    double s = provider_weight(result.provider);
    if (!trim(result.engine).empty()) s = s + kEngineBonus;
    if (result.content.size() > kLongContentBytes) s = s + kLongContentBonus;
    const double o = query_overlap_score(scored_text(result), terms);
    double v = s + o;
    // Without terms the overlap is 0 for every hit, so all take this penalty and their order does
    // not change.
    if (o <= kLowOverlapThreshold) v = v + kLowOverlapPenalty;
    double w = static_cast<double>(count) * kSameDomainPenalty + v;
    if (domain == kUnknownDomain) w = w + kUnknownDomainPenalty;
    // A base weight of 1.62 with both bonuses, full overlap and one earlier hit of the domain
    // gives 1.62 + 0.15 + 0.15 + 0.9 - 0.18 = 2.64. Rounding before the sort turns near-equal
    // scores into ties, which domain and title then settle.
    result.score = round_to_cents(w);
    if (count != UINT32_MAX) ++count;
  }

  std::stable_sort(kept.begin(), kept.end(), [](const SearchResult& a, const SearchResult& b) {
    const double sa = a.score.value_or(0.0);
    const double sb = b.score.value_or(0.0);
    if (sa != sb) return sa > sb;
    if (a.source_domain != b.source_domain) return a.source_domain < b.source_domain;
    return a.title < b.title;
  });

  // A query made only of short words has no terms; without this check the filter would then drop
  // every hit.
  if (!terms.empty()) {
    std::erase_if(kept, [&](const SearchResult& result) {
      return query_overlap_score(scored_text(result), terms) <= kLowOverlapThreshold;
    });
  }
  // Cut last, so hits dropped by the filter take no place within the limit.
  if (kept.size() > limit) kept.resize(limit);
  return kept;
}

}  // namespace discovery
