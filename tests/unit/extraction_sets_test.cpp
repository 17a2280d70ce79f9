// The page fetch on the shared extraction sets (../shared/extraction/: pages with the main
// text people marked): the Markdown reading keeps the quality it reached, and the plain
// text differs from the rule it has always followed by spaces only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/extraction_sets.hpp"
#include "common/text.hpp"
#include "fetch/page_reading.hpp"
#include "html/html.hpp"

namespace discovery {
namespace {

using testing::extraction_pages;
using testing::gunzip_file;

const std::filesystem::path kSets = std::filesystem::path(DISCOVERY_SHARED_DIR) / "extraction";

std::string without_space(std::string_view text) {
  std::string out;
  for (const auto word : split_whitespace(text)) out += word;
  return out;
}

// Mean word F1 of the Markdown reading per set, each required to stay above a floor set a
// little under what the extractor measured when it was last tuned (dragnet 0.906,
// cleanportaleval 0.931, readability 0.969 with this scorer): a rule that costs quality
// fails here. Scored as bench/extraction_bench.sh does, on the whole text, marks removed.
TEST(ExtractionSets, MarkdownReadingKeepsItsQuality) {
  const struct {
    const char* set;
    double floor;
  } sets[] = {{"dragnet", 0.900}, {"cleanportaleval", 0.925}, {"readability", 0.963}};
  for (const auto& [set, floor] : sets) {
    const auto pages = extraction_pages(kSets / set);
    if (pages.empty()) GTEST_SKIP() << "third-party data absent: ../shared/extraction/" << set;
    double f1 = 0;
    for (const auto& page : pages) {
      const std::string html = gunzip_file(page.html_path);
      const PageContent content = read_page(html, PageFormat::markdown, "https://example.com/" + page.id, kMaxPieceLength);
      const std::string text = page_piece(content.text, 0, kMaxPieceLength);
      f1 += testing::word_score(testing::read_file(page.truth_path), testing::strip_markdown(text)).f1;
    }
    const double mean = f1 / static_cast<double>(pages.size());
    EXPECT_GE(mean, floor) << set << ": mean F1 " << mean;
    RecordProperty(std::string(set) + "_f1", std::to_string(mean));
  }
}

// The plain text, white space removed, is the text of the same block by the rule it has
// always had (every text node below the block outside script, style and template, run
// together), computed here beside it: only the spaces at block boundaries are new.
TEST(ExtractionSets, PlainTextDiffersFromItsRuleBySpacesOnly) {
  std::size_t pages = 0;
  const auto check = [&](const std::string& name, const std::string& html) {
    const auto document = html::Document::parse(html);
    const auto block = main_block(document);
    std::string rule;
    if (block) {
      for (const auto& piece : block->readable_text_pieces()) rule += piece;
    }
    const std::string text = read_page(html, PageFormat::text, {}, kMaxPieceLength).text;
    if (text.size() > kMaxPieceLength) return;  // the reading stops there
    EXPECT_EQ(without_space(text), without_space(rule)) << name;
    ++pages;
  };
  for (const char* set : {"dragnet", "cleanportaleval", "readability"}) {
    for (const auto& page : extraction_pages(kSets / set)) check(page.id, gunzip_file(page.html_path));
  }
  std::error_code error;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(DISCOVERY_SHARED_DIR) / "realpages", error)) {
    if (entry.path().extension() == ".html") check(entry.path().string(), testing::read_file(entry.path()));
  }
  if (pages == 0) GTEST_SKIP() << "third-party data absent: ../shared/extraction and ../shared/realpages";
}

}  // namespace
}  // namespace discovery
