/*
 * Derives two independent retry queries from one search query. Both start from the same
 * lower-cased words: one removes filler and falls back to the query's own pieces when too little
 * remains, the other puts known topic keywords first and fills up with the rest. A query without a
 * word of at least 3 bytes gives neither.
 */
#include "search/rewrite.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace discovery {
namespace {

constexpr std::size_t kMinWordBytes = 3;
constexpr std::size_t kRelaxedMaxWords = 10;
constexpr std::size_t kRelaxedMinWords = 3;
constexpr std::size_t kFallbackMaxWords = 8;
constexpr std::size_t kTopicMaxWords = 7;
constexpr std::size_t kTopicMinKeywords = 3;

// Request phrasing ("cerca", "riassunto", ...) and function words that only dilute a
// search. Entries under 3 bytes never match (shorter words are gone before the check).
constexpr std::array<std::string_view, 44> kStopWords = {
    "fai",   "ricerca", "ricercare", "cerca", "cercare", "correlate", "correlato", "analizza", "analisi",
    "eventuali", "possibili", "breve", "riassunto", "sintesi", "su", "sul", "sulla", "sulle", "con",
    "per",   "tra",     "fra",       "del",   "della",   "delle",     "degli",     "dei",      "e",
    "ed",    "in",      "di",        "da",    "a",       "il",        "lo",        "la",       "gli",
    "le",    "the",     "and",       "for",   "with",    "from",      "into"};

// News topics the users of this module search for most; their order is the output order.
constexpr std::array<std::string_view, 19> kTopicKeywords = {
    "israele", "israel", "gaza",  "hamas", "guerra", "war",    "iran",   "libano", "hezbollah", "blocco",
    "blocchi", "navale", "navali", "mar",  "mare",   "italia", "italy", "europa", "europe"};

bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

std::string join_words(const std::vector<std::string>& words) { return join(words, " "); }

}  // namespace

std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  for (auto piece : split_whitespace(query)) {
    std::string word = to_lower_unicode(trim_non_word(piece));
    if (word.size() >= kMinWordBytes) words.push_back(std::move(word));
  }
  return words;
}

std::optional<std::string> relax_search_query(std::string_view query) {
  std::vector<std::string> kept;
  // The returned vector lives as long as the loop, so its words can be moved out.
  for (auto& word : query_words(query)) {
    if (is_stop_word(word)) continue;
    kept.push_back(std::move(word));
    if (kept.size() == kRelaxedMaxWords) break;
  }
  // "cerca notizie su gaza" keeps only "notizie" and "gaza", one short of the minimum, so the
  // fallback below returns "cerca notizie gaza".
  if (kept.size() >= kRelaxedMinWords) return join_words(kept);

  // Stop words stay in here, since dropping them is what left too little.
  std::vector<std::string> pieces;
  for (auto piece : split_whitespace(query)) {
    auto trimmed = trim_non_word(piece);
    if (trimmed.size() < kMinWordBytes) continue;
    pieces.emplace_back(trimmed);
    if (pieces.size() == kFallbackMaxWords) break;
  }
  if (pieces.empty()) return std::nullopt;
  return join_words(pieces);
}

std::optional<std::string> topic_focus_query(std::string_view query) {
  const auto words = query_words(query);
  if (words.empty()) return std::nullopt;

  std::vector<std::string> picked;
  // Walking the keyword list rather than the query fixes the output order and picks a keyword once
  // even if the query repeats it: "war in gaza" gives "gaza war".
  for (auto keyword : kTopicKeywords) {
    if (std::find(words.begin(), words.end(), keyword) == words.end()) continue;
    picked.emplace_back(keyword);
    if (picked.size() == kTopicMaxWords) return join_words(picked);
  }
  // With three keywords the other words are left out: "israel gaza war talks" becomes "israel gaza
  // war".
  if (picked.size() >= kTopicMinKeywords) return join_words(picked);

  for (const auto& word : words) {
    if (picked.size() == kTopicMaxWords) break;
    // Skips the keywords already picked as well as repeated words. As `words` is not empty, at
    // least one word has been picked by the end.
    if (std::find(picked.begin(), picked.end(), word) == picked.end()) picked.push_back(word);
  }
  return join_words(picked);
}

}  // namespace discovery
