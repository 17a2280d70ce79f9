#pragma once
// PDF documents read with poppler's GLib interface (loaded with dlopen, as our other
// libraries are). A PDF library is a large surface for hostile input, so the tool server
// never reads a PDF itself: it starts its own executable again on an internal entry point
// (posix_spawn, never a fork of a threaded process), hands it the bytes, and reads back
// the text page by page within limits of time, memory and pages. A reader that crashes or
// is killed costs that one call, never the server.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace discovery {

// argv[1] of the executable started as a PDF reader; the command line never shows it.
inline constexpr std::string_view kPdfReaderEntry = "__read-pdf";

struct PdfLimits {
  std::chrono::milliseconds time{10'000};
  std::size_t address_space = 256u << 20;  // bytes
  std::size_t pages = 500;
};

struct PdfText {
  std::string title;   // from the document's information, may be empty
  std::string author;
  std::size_t page_count = 0;  // pages the document has
  std::vector<std::string> pages;  // text of the pages read, in order
  bool cut_at_page_limit = false;
  bool cut_at_time_limit = false;
};

// Reads a PDF in this process: the document's information, then each page's text, given to
// `page` as it is read; stops after `max_pages`. The error is poppler's ("could not read
// PDF: ..."). For the child process and for harnesses that isolate it themselves.
Result<PdfText> read_pdf_in_process(std::string_view bytes, std::size_t max_pages,
                                    const std::function<void(const PdfText&)>& on_progress = {});

// The internal entry point: reads a PDF from standard input and writes its text to standard
// output as records, each page flushed as soon as it is read. Sets its own limits first.
int run_pdf_reader(const PdfLimits& limits = {});

// Reads a PDF in a child process (`executable` started with kPdfReaderEntry). Reaching the
// page or time limit gives the pages read so far (and says so); a child that crashes, runs
// out of memory or is killed before reading a page is "could not read PDF: <reason>".
Result<PdfText> read_pdf_isolated(std::string_view bytes, const PdfLimits& limits = {},
                                  const std::string& executable = "/proc/self/exe");

// The text of a read PDF: in the Markdown mode a "## Page N" heading before each page and
// its lines joined into paragraphs; in the text mode one text with white space collapsed.
// A cut document ends with a note saying where and why it was cut.
std::string pdf_markdown(const PdfText& pdf);
std::string pdf_plain_text(const PdfText& pdf);

}  // namespace discovery
