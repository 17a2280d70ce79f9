// Parses one saved page as a catalogue index's search results page (the generic row
// selector), the way a mirror's answer is read, and prints the number of rows found. Not a
// test: bench/worst_case_bench.sh runs it on hostile pages under /usr/bin/time.
//   catalog_parse_bench PAGE.html [QUERY]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "torrent/result_pages.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PAGE.html [QUERY]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string html((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  discovery::ResultPageInput page;
  page.html = html;
  page.provider_id = "bench";
  page.mirror_base = "https://mirror.example/";
  page.search_url = "https://mirror.example/search/ubuntu";
  page.query = argc > 2 ? argv[2] : "ubuntu";
  page.via = "clearnet";
  page.max_results = discovery::kMaxRowsPerPage;
  const auto rows = discovery::parse_html_results(page, {});
  std::printf("%zu rows\n", rows.size());
  return 0;
}
