// The PDF reader, run as the tool server runs it: in a child process (this harness's own
// executable started again, which becomes the reader before any main runs), so a crash in
// the PDF library ends the child and never the fuzzing or replay process. Every outcome is
// the text read or a "could not read PDF: ..." error; every text is valid UTF-8; no more
// pages are read than the limit allows.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fetch/pdf.hpp"
#include "fuzz_support.hpp"

using namespace discovery;

namespace {

// The time limit stays well under the campaigns' one second per input: a PDF that keeps
// poppler busy is cut by the reader's own limit, which is the defence being tested, and only
// a slow path of ours is left for the fuzzer to report as a slow input.
constexpr PdfLimits kLimits{.time = std::chrono::milliseconds(600), .address_space = 256u << 20, .pages = 20};

// Started as the reader (argv[1] is the internal entry point): read, answer and leave.
__attribute__((constructor)) void act_as_reader_when_asked() {
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char line[512] = {};
  const ssize_t n = ::read(fd, line, sizeof line - 1);
  ::close(fd);
  if (n <= 0) return;
  const char* second = line + std::strlen(line) + 1;
  if (second < line + n && std::string_view(second) == kPdfReaderEntry) ::_exit(run_pdf_reader(kLimits));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto pdf = read_pdf_isolated(bytes, kLimits);
  if (!pdf) {
    const std::string& message = pdf.error().message;
    fuzz::check(message.starts_with("could not read PDF: ") || message.starts_with("cannot load "),
                "a failed reading says why", message);
    fuzz::check_utf8(message, "error");
    return 0;
  }
  fuzz::check(pdf->pages.size() <= kLimits.pages, "no more pages than the limit");
  fuzz::check(pdf->pages.size() <= pdf->page_count || pdf->cut_at_time_limit, "no more pages than it has");
  fuzz::check_utf8(pdf->title, "title");
  fuzz::check_utf8(pdf->author, "author");
  for (const auto& page : pdf->pages) fuzz::check_utf8(page, "page text");
  fuzz::check_utf8(pdf_markdown(*pdf), "Markdown");
  fuzz::check_utf8(pdf_plain_text(*pdf), "plain text");
  return 0;
}
