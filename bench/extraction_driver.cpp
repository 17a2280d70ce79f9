// Reads every page of an extraction set in one process and writes what the page fetch
// would give for each, for ../shared/extraction/score.py: the text below the Title and URL
// lines, Markdown syntax and link targets removed in the Markdown form. For iterating on the
// extractor quickly; bench/extraction_bench.sh measures through the executable itself.
// The form "block-markdown" is the Markdown writer alone on the selector block, as the
// Markdown form read before the extractor: a floor for the extractor's cost.
//   extraction_driver SET_DIR OUT_DIR [markdown|text|block-markdown]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "fetch/page_markdown.hpp"
#include "fetch/page_reading.hpp"
#include "../tests/support/extraction_sets.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: extraction_driver SET_DIR OUT_DIR [markdown|text]\n";
    return 2;
  }
  const std::filesystem::path set(argv[1]);
  const std::filesystem::path out(argv[2]);
  const std::string form = argc < 4 ? "markdown" : argv[3];
  const bool markdown = form != "text";
  std::filesystem::create_directories(out);
  double seconds = 0;
  std::size_t pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(set)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".html.gz")) continue;
    const std::string id = name.substr(0, name.size() - 8);
    const std::string html = discovery::testing::gunzip_file(entry.path());
    const auto started = std::chrono::steady_clock::now();
    const std::string url = "http://example.com/" + id + ".html";
    discovery::PageContent page;
    if (form == "block-markdown") {
      const auto document = discovery::html::Document::parse(html);
      if (const auto block = discovery::main_block(document)) {
        page.text = discovery::page_markdown(document, *block, url, 100'000);
      }
    } else {
      page = discovery::read_page(html, markdown ? discovery::PageFormat::markdown : discovery::PageFormat::text, url,
                                  100'000);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ++pages;
    const std::string piece = discovery::page_piece(page.text, 0, 100'000);
    std::ofstream(out / (id + ".txt")) << (markdown ? discovery::testing::strip_markdown(piece) : piece);
  }
  std::printf("%zu pages, %.2f ms a page\n", pages, pages ? seconds * 1000 / static_cast<double>(pages) : 0.0);
  return 0;
}
