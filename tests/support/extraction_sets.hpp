#pragma once
// The main-text extraction sets of ../shared/extraction/ (pages with the text people
// marked as their main text) as the tests and the extraction driver read them: pages,
// the Markdown marks that are no words of the page, and the word score of score.py.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace discovery::testing {

struct ExtractionPage {
  std::string id;
  std::filesystem::path html_path;  // <id>.html.gz
  std::filesystem::path truth_path;  // <id>.txt
};

// The pages of one set, sorted by id as score.py sorts them; empty when the set is absent.
inline std::vector<ExtractionPage> extraction_pages(const std::filesystem::path& set) {
  std::vector<ExtractionPage> pages;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(set, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".html.gz")) continue;
    const std::string id = name.substr(0, name.size() - 8);
    pages.push_back({id, entry.path(), set / (id + ".txt")});
  }
  std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.id + ".txt" < b.id + ".txt"; });
  return pages;
}

inline std::string gunzip_file(const std::filesystem::path& path) {
  std::string out;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  char buffer[65536];
  int n = 0;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  gzclose(file);
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Markdown marks and link targets are not words of the page: link and image targets go,
// as do the characters that mark headings, emphasis, tables, code, quotes and escapes.
inline std::string strip_markdown(std::string_view md) {
  std::string out;
  out.reserve(md.size());
  for (std::size_t i = 0; i < md.size(); ++i) {
    const char c = md[i];
    if (c == ']' && i + 1 < md.size() && md[i + 1] == '(') {
      int depth = 0;
      std::size_t j = i + 1;
      for (; j < md.size(); ++j) {
        if (md[j] == '(') ++depth;
        if (md[j] == ')' && --depth == 0) break;
      }
      i = j;
      out += ' ';
      continue;
    }
    if (c == '<' && md.substr(i, 5) == "<http") {
      const std::size_t end = md.find('>', i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    if (c == '#' || c == '|' || c == '*' || c == '[' || c == ']' || c == '`' || c == '\\' || c == '>' || c == '_') {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

// Words as score.py counts them: runs of letters, digits and underscores, lower-cased.
inline std::map<std::string, std::size_t> word_counts(std::string_view text) {
  std::map<std::string, std::size_t> counts;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  const auto flush = [&](std::size_t end) {
    if (start != std::string_view::npos) ++counts[to_lower_unicode(text.substr(start, end - start))];
    start = std::string_view::npos;
  };
  while (i < text.size()) {
    const auto [cp, length] = decode_utf8_at(text, i);
    const bool word = cp == U'_' || is_unicode_alphanumeric(cp);
    if (word && start == std::string_view::npos) start = i;
    if (!word) flush(i);
    i += std::max<std::size_t>(length, 1);
  }
  flush(text.size());
  return counts;
}

struct WordScore {
  double precision = 0, recall = 0, f1 = 0;
};

inline WordScore word_score(std::string_view truth, std::string_view predicted) {
  const auto t = word_counts(truth);
  const auto p = word_counts(predicted);
  std::size_t nt = 0, np = 0, shared = 0;
  for (const auto& [word, n] : t) nt += n;
  for (const auto& [word, n] : p) {
    np += n;
    if (const auto found = t.find(word); found != t.end()) shared += std::min(n, found->second);
  }
  if (nt == 0 && np == 0) return {1, 1, 1};
  if (nt == 0 || np == 0 || shared == 0) return {};
  const double precision = static_cast<double>(shared) / static_cast<double>(np);
  const double recall = static_cast<double>(shared) / static_cast<double>(nt);
  return {precision, recall, 2 * precision * recall / (precision + recall)};
}

}  // namespace discovery::testing
