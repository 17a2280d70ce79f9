// The isolated PDF reader: what the parent makes of a child that answers, stalls, crashes
// or lies, and the two forms of a read PDF. Stand-in readers are small shell scripts, so
// every way a child can end is produced on purpose; the real reader is run on bytes that
// are no PDF (the end-to-end suite reads real PDFs).
#include "fetch/pdf.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace discovery {
namespace {

using namespace std::chrono_literals;

class FakeReader {
 public:
  explicit FakeReader(const std::string& body) {
    char dir[] = "/tmp/pdf-reader-XXXXXX";
    dir_ = ::mkdtemp(dir);
    path_ = dir_ + "/reader";
    std::ofstream(path_) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path_.c_str(), 0700);
  }
  ~FakeReader() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

TEST(Pdf, ChildThatAnswersStallsOrCrashes) {
  const PdfLimits quick{.time = 500ms};
  {
    FakeReader reader("printf 'N1\\n2T5\\nTitleA0\\nP3\\none'; cat >/dev/null; printf 'P3\\ntwo'");
    auto pdf = read_pdf_isolated("%PDF-1.4", quick, reader.path());
    ASSERT_TRUE(pdf) << pdf.error().message;
    EXPECT_EQ(pdf->title, "Title");
    EXPECT_EQ(pdf->page_count, 2u);
    EXPECT_EQ(pdf->pages, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(pdf->cut_at_time_limit);
  }
  {
    // The pages read before the time limit are kept, and the cut is said.
    FakeReader reader("printf 'N1\\n9T0\\nA0\\nP5\\nfirst'; exec sleep 30");
    const auto started = std::chrono::steady_clock::now();
    auto pdf = read_pdf_isolated("%PDF-1.4", quick, reader.path());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_TRUE(pdf) << pdf.error().message;
    EXPECT_TRUE(pdf->cut_at_time_limit);
    EXPECT_EQ(pdf_plain_text(*pdf), "first [PDF cut: reading stopped at the time limit, 1 of 9 pages read]");
  }
  const struct {
    const char* script;
    const char* error;
  } failures[] = {
      {"exec sleep 30", "could not read PDF: no page was read within the time limit"},
      {"exec >&-; exec sleep 30", "could not read PDF: no page was read within the time limit"},  // lingers after its output
      {"printf 'N1\\n1T0\\nA0\\n'; kill -SEGV $$", "could not read PDF: the reader was killed by signal 11 (Segmentation fault)"},
      {"printf 'E29\\ncould not read PDF: not a PDF'", "could not read PDF: not a PDF"},
      {"exit 3", "could not read PDF: the reader stopped with status 3"},
      {"printf 'garbage'", "could not read PDF: the reader wrote something unreadable"},
  };
  for (const auto& f : failures) {
    FakeReader reader(f.script);
    auto pdf = read_pdf_isolated("%PDF-1.4", quick, reader.path());
    ASSERT_FALSE(pdf) << f.script;
    EXPECT_EQ(pdf.error().message, f.error) << f.script;
  }
  auto missing = read_pdf_isolated("%PDF-1.4", quick, "/nonexistent/reader");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "could not read PDF: cannot start the reader: No such file or directory");
}

TEST(Pdf, RealReaderOnBytesThatAreNoPdf) {
  for (const std::string bytes : {"%PDF-1.7\n%garbage that is no document", "", "%PDF-"}) {
    auto pdf = read_pdf_isolated(bytes, {}, DISCOVERY_BINARY);
    ASSERT_FALSE(pdf);
    EXPECT_TRUE(pdf.error().message.starts_with("could not read PDF: ")) << pdf.error().message;
  }
}

TEST(Pdf, MarkdownAndPlainText) {
  PdfText pdf;
  pdf.author = "A. Writer";
  pdf.page_count = 2;
  pdf.pages = {"A first line that is long enough\nand its end.\nNext paragraph starts here\nand goes on.",
               "\n\nSecond   page.\n"};
  EXPECT_EQ(pdf_markdown(pdf),
            "Author: A. Writer\n\n## Page 1\n\nA first line that is long enough and its end.\n\n"
            "Next paragraph starts here and goes on.\n\n## Page 2\n\nSecond page.");
  EXPECT_EQ(pdf_plain_text(pdf),
            "A first line that is long enough and its end. Next paragraph starts here and goes on. Second page.");
  pdf.page_count = 600;
  pdf.cut_at_page_limit = true;
  EXPECT_TRUE(pdf_markdown(pdf).ends_with("\n\n[PDF cut at the page limit: 2 of 600 pages read]"));
  // No text at all reads as no text, so the reading says so as for an empty page.
  const PdfText blank{.page_count = 2, .pages = {"", " \n"}};
  EXPECT_EQ(pdf_markdown(blank), "");
  EXPECT_EQ(pdf_plain_text(blank), "");
}

}  // namespace
}  // namespace discovery
