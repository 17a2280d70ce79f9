// Reads every page of an extraction set in one process and writes what the page fetch
// would give for each, for ../shared/extraction/score.py: the text below the Title and URL
// lines, Markdown syntax and link targets removed in the Markdown form. For iterating on the
// extractor quickly; bench/extraction_bench.sh measures through the executable itself.
//   extraction_driver SET_DIR OUT_DIR [markdown|text]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "fetch/page_text.hpp"

namespace {

std::string gunzip(const std::filesystem::path& path) {
  std::string out;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  char buffer[65536];
  int n = 0;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  gzclose(file);
  return out;
}

// Markdown marks and link targets are not words of the page.
std::string strip_markdown(const std::string& md) {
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
    if (c == '<' && md.compare(i, 5, "<http") == 0) {
      const std::size_t end = md.find('>', i);
      if (end != std::string::npos) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: extraction_driver SET_DIR OUT_DIR [markdown|text]\n";
    return 2;
  }
  const std::filesystem::path set(argv[1]);
  const std::filesystem::path out(argv[2]);
  const bool markdown = argc < 4 || std::string(argv[3]) == "markdown";
  std::filesystem::create_directories(out);
  double seconds = 0;
  std::size_t pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(set)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".html.gz")) continue;
    const std::string id = name.substr(0, name.size() - 8);
    const std::string html = gunzip(entry.path());
    const auto started = std::chrono::steady_clock::now();
    const auto page = discovery::read_page(html, markdown ? discovery::PageFormat::markdown
                                                          : discovery::PageFormat::text,
                                           "http://example.com/" + id + ".html", 100'000);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ++pages;
    const std::string piece = discovery::page_piece(page.text, 0, 100'000);
    std::ofstream(out / (id + ".txt")) << (markdown ? strip_markdown(piece) : piece);
  }
  std::printf("%zu pages, %.2f ms a page\n", pages, pages ? seconds * 1000 / static_cast<double>(pages) : 0.0);
  return 0;
}
