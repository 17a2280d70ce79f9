/*
 * Turns the bytes of a PDF into title, author and page texts, with poppler running in a child
 * process. The parent, read_pdf_isolated, puts the bytes in a memory file that becomes the child's
 * standard input, then parses records from a pipe until end of file or the deadline. In the child,
 * run_pdf_reader sets its limits before poppler is loaded, and its progress callback sends the
 * head and then each page as it is read. Both sides must agree on the record letters and the
 * length framing. The two writers at the end format the resulting PdfText and share its cut note.
 */
#include "fetch/pdf.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "common/shared_library.hpp"
#include "common/text.hpp"

// POSIX leaves this declaration to the program; read_pdf_isolated passes it on so that the child
// inherits the environment.
extern char** environ;

namespace discovery {
namespace {

// read_pdf_isolated looks for this prefix on a reported error, so that a message from the child
// does not get it twice.
constexpr std::string_view kCouldNotRead = "could not read PDF: ";

// Built with a sanitizer (g++ says so with a macro, clang with __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits in a nested #if because a preprocessor without __has_feature could not
// parse it inside the #elif.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// ---- poppler-glib, called through a table (the GLib types are opaque here) -------------

struct GErrorView {
  // Order and types must match GLib's GError, since message is read through this layout.
  std::uint32_t domain;
  int code;
  char* message;
};

struct PopplerFunctions {
  // The length is an int, hence the size check before the call; an error that is set belongs to
  // the caller and goes to error_free.
  void* (*new_from_data)(char* data, int length, const char* password, GErrorView** error) = nullptr;
  int (*n_pages)(void* document) = nullptr;
  void* (*get_page)(void* document, int index) = nullptr;
  char* (*page_text)(void* page) = nullptr;
  char* (*title)(void* document) = nullptr;
  char* (*author)(void* document) = nullptr;
  void (*object_unref)(void* object) = nullptr;
  void (*free)(void* memory) = nullptr;
  void (*error_free)(GErrorView* error) = nullptr;
};

// GLib and GObject are poppler-glib's own dependencies, so their functions are found
// through its handle.
const PopplerFunctions& poppler() {
  // A function-local static, so the first call does the loading and later calls reuse the same
  // table.
  static const auto library = load_library<PopplerFunctions>(
      "poppler-glib", "libpoppler-glib.so.8", [](SharedLibrary& lib, PopplerFunctions& f) {
        lib.bind(f.new_from_data, "poppler_document_new_from_data");
        lib.bind(f.n_pages, "poppler_document_get_n_pages");
        lib.bind(f.get_page, "poppler_document_get_page");
        lib.bind(f.page_text, "poppler_page_get_text");
        lib.bind(f.title, "poppler_document_get_title");
        lib.bind(f.author, "poppler_document_get_author");
        lib.bind(f.object_unref, "g_object_unref");
        lib.bind(f.free, "g_free");
        lib.bind(f.error_free, "g_error_free");
      });
  return library.get();
}

// A string GLib allocated, as valid UTF-8 (poppler's is, but a broken font table may not be).
std::string take_glib_string(char* text) {
  // Poppler gives null for a title or author the document lacks; that becomes an empty string.
  if (text == nullptr) return {};
  // Copied first, because the original goes back to GLib's own allocator on the next line.
  std::string out(text);
  poppler().free(text);
  return is_valid_utf8(out) ? out : utf8_lossy(out);
}

// ---- the child's records --------------------------------------------------------------
// One letter, the payload's length in decimal, a line feed, the payload: N page count,
// T title, A author, P a page's text, C cut at the page limit, E an error, L a library
// that cannot be loaded.

void append_record(std::string& out, char kind, std::string_view payload) {
  // Kind P with the payload "a\nb" becomes "P3\na\nb": the length, not a line feed, ends the
  // payload, so page text may hold line feeds.
  out += kind;
  out += std::to_string(payload.size());
  out += '\n';
  out += payload;
}

// A pipe may take less than it is offered, so the rest is offered again. A write of zero bytes
// counts as failure, which keeps the loop from spinning; empty data succeeds at once.
bool write_all_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the complete records at the front of `buffer` into `pdf`, dropping them from it;
// `error` is set when the child reported one (`library_error` when poppler is missing).
void parse_records(std::string& buffer, PdfText& pdf, std::string& error, std::string& library_error) {
  // Moves past complete records only. With "N1\n3P5\nab" in the buffer the page count becomes 3,
  // pos stops at 4, and "P5\nab" stays for the next call to complete.
  std::size_t pos = 0;
  while (pos < buffer.size()) {
    const std::size_t newline = buffer.find('\n', pos);
    if (newline == std::string::npos) break;
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(buffer.data() + pos + 1, buffer.data() + newline, length);
    // The digits must fill the whole space between the letter and the line feed: "P\n" fails for
    // having none, "P1x\n" for the leftover x.
    if (ec != std::errc() || end != buffer.data() + newline) {
      error = "the reader wrote something unreadable";
      buffer.clear();
      return;
    }
    // Compared by subtraction, as adding a huge length to the position could wrap around; newline
    // + 1 is at most the buffer's size, so this side cannot.
    if (buffer.size() - (newline + 1) < length) break;  // the rest has not arrived yet
    std::string payload = buffer.substr(newline + 1, length);
    switch (buffer[pos]) {
      case 'N': pdf.page_count = std::strtoull(payload.c_str(), nullptr, 10); break;
      case 'T': pdf.title = std::move(payload); break;
      case 'A': pdf.author = std::move(payload); break;
      case 'P': pdf.pages.push_back(std::move(payload)); break;
      case 'C': pdf.cut_at_page_limit = true; break;
      case 'E': error = std::move(payload); break;
      case 'L': library_error = std::move(payload); break;
      default: error = "the reader wrote something unreadable"; break;
    }
    pos = newline + 1 + length;
  }
  buffer.erase(0, pos);
}

std::string signal_reason(int signal) {
  const char* name = ::strsignal(signal);
  return "the reader was killed by signal " + std::to_string(signal) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

// Closes its descriptor on every way out of the scope; -1 means it owns none. A copy would close
// the same number twice, so it must not be copied.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string pages_read_note(const PdfText& pdf) {
  return std::to_string(pdf.pages.size()) + " of " + std::to_string(pdf.page_count) + " pages read";
}

// The time limit is named when both flags are set. An empty result means the document was not cut,
// and both writers test for that.
std::string cut_note(const PdfText& pdf) {
  if (pdf.cut_at_time_limit) return "[PDF cut: reading stopped at the time limit, " + pages_read_note(pdf) + "]";
  if (pdf.cut_at_page_limit) return "[PDF cut at the page limit: " + pages_read_note(pdf) + "]";
  return {};
}

// A page's lines as paragraphs: a blank line ends one, and so does a line that ends a
// sentence well before the page's usual line length (the last line of a paragraph).
std::string page_paragraphs(std::string_view page) {
  // The lines are views into `page`. They are gathered first because the paragraph rule needs the
  // longest line's length before it can judge any of them.
  std::vector<std::string_view> lines;
  std::size_t longest = 0;
  // The <= lets the last line through when no line feed follows it; end is then page.size(), and
  // start moves one past it, which ends the loop.
  for (std::size_t start = 0; start <= page.size();) {
    std::size_t end = page.find('\n', start);
    if (end == std::string_view::npos) end = page.size();
    const std::string_view line = trim(page.substr(start, end - start));
    lines.push_back(line);
    longest = std::max(longest, utf8_length(line));
    start = end + 1;
  }
  std::string out;
  std::string paragraph;
  auto flush = [&] {
    // Nothing gathered means nothing to write, so several blank lines in a row still give one
    // paragraph break.
    if (paragraph.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += paragraph;
    paragraph.clear();
  };
  for (const std::string_view line : lines) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (!paragraph.empty()) paragraph += ' ';
    paragraph += collapse_whitespace(line);
    const char last = line.back();
    // Shorter than four fifths of the longest line, in whole numbers: with a longest line of 80, a
    // line of 63 ending in a full stop closes the paragraph (315 < 320), one of 64 does not (320 <
    // 320 is false).
    if ((last == '.' || last == '!' || last == '?' || last == ':') && utf8_length(line) * 5 < longest * 4) flush();
  }
  flush();
  return out;
}

}  // namespace

Result<PdfText> read_pdf_in_process(std::string_view bytes, std::size_t max_pages,
                                    const std::function<void(const PdfText&)>& on_progress) {
  const PopplerFunctions& f = poppler();
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return fail(std::string(kCouldNotRead) + "too large");
  // poppler reads the data in place and keeps it while the document lives.
  std::string data(bytes);
  GErrorView* error = nullptr;
  void* document = f.new_from_data(data.data(), static_cast<int>(data.size()), nullptr, &error);
  if (document == nullptr) {
    // The message is copied into `reason` before the error that owns it is freed.
    std::string reason = error != nullptr && error->message != nullptr ? error->message : "not a PDF document";
    if (error != nullptr) f.error_free(error);
    return fail(std::string(kCouldNotRead) + (is_valid_utf8(reason) ? reason : utf8_lossy(reason)));
  }
  PdfText pdf;
  // The temporary string lives until the end of the statement, so the trimmed text is copied out
  // while it still exists.
  pdf.title = std::string(trim(take_glib_string(f.title(document))));
  pdf.author = std::string(trim(take_glib_string(f.author(document))));
  // A negative count would turn into a huge unsigned one and drive the loop below.
  pdf.page_count = static_cast<std::size_t>(std::max(0, f.n_pages(document)));
  // Reported before the first page, so the page count, title and author are already out if a page
  // then brings the process down.
  if (on_progress) on_progress(pdf);
  for (std::size_t i = 0; i < pdf.page_count; ++i) {
    // The flag needs a page beyond the limit: with a limit of 500, a document of 500 pages is
    // complete and one of 501 is cut.
    if (i >= max_pages) {
      pdf.cut_at_page_limit = true;
      break;
    }
    void* page = f.get_page(document, static_cast<int>(i));
    // A page that cannot be opened still takes an empty entry; pdf_markdown numbers pages by their
    // index, and skipping one would shift the rest.
    pdf.pages.push_back(page != nullptr ? take_glib_string(f.page_text(page)) : std::string());
    if (page != nullptr) f.object_unref(page);
    if (on_progress) on_progress(pdf);
  }
  f.object_unref(document);
  return pdf;
}

int run_pdf_reader(const PdfLimits& limits) {
  // The limits come first, before poppler is loaded. Under AddressSanitizer the address
  // space limit cannot be set (its shadow memory reserves terabytes); time still is.
  const rlim_t seconds = static_cast<rlim_t>(std::chrono::ceil<std::chrono::seconds>(limits.time).count()) + 1;
  // Counts processor time, not elapsed time: 10,000 ms gives 11 seconds, then SIGXCPU, which
  // read_pdf_isolated reports as the time limit, and 12 as the hard stop.
  rlimit cpu{seconds, seconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
  if (!kSanitized) {
    rlimit memory{limits.address_space, limits.address_space};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  std::string bytes;
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  // The callback is handed the whole PdfText each time, so this count of pages already sent keeps
  // them from being written again.
  std::size_t written_pages = 0;
  bool head_written = false;
  auto stream = [&](const PdfText& pdf) {
    std::string out;
    if (!head_written) {
      append_record(out, 'N', std::to_string(pdf.page_count));
      append_record(out, 'T', pdf.title);
      append_record(out, 'A', pdf.author);
      head_written = true;
    }
    for (; written_pages < pdf.pages.size(); ++written_pages) append_record(out, 'P', pdf.pages[written_pages]);
    write_all_fd(STDOUT_FILENO, out);
  };
  // Holds just the closing record, if there is one: the pages have gone out through `stream` by
  // then.
  std::string out;
  try {
    auto pdf = read_pdf_in_process(bytes, limits.pages, stream);
    if (!pdf) {
      append_record(out, 'E', pdf.error().message);
    } else if (pdf->cut_at_page_limit) {
      append_record(out, 'C', "");
    }
  } catch (const LibraryUnavailable& error) {
    append_record(out, 'L', error.what());  // said as every missing library is
  } catch (const std::exception& error) {
    append_record(out, 'E', std::string(kCouldNotRead) + error.what());
  }
  // An error or missing library that was reported as a record still exits with 0; status 1 means
  // the closing record could not be written.
  return write_all_fd(STDOUT_FILENO, out) ? 0 : 1;
}

Result<PdfText> read_pdf_isolated(std::string_view bytes, const PdfLimits& limits, const std::string& executable) {
  auto failed = [](std::string reason) { return fail(std::string(kCouldNotRead) + reason); };
  // With the document in a memory file, the parent need not feed one pipe while draining another,
  // where each side could end up waiting for the other.
  FdCloser input{::memfd_create("pdf", MFD_CLOEXEC)};
  if (input.fd < 0) return failed(std::string("cannot hand the document over: ") + std::strerror(errno));
  // The child's standard input shares this file offset, so without the seek it would start at the
  // end and read nothing.
  if (!write_all_fd(input.fd, bytes) || ::lseek(input.fd, 0, SEEK_SET) != 0) {
    return failed(std::string("cannot hand the document over: ") + std::strerror(errno));
  }
  int pipe_fds[2];
  // Close-on-exec keeps both ends out of other programs the process may start; a stray copy of the
  // write end would hold back end of file.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed(std::string("cannot start the reader: ") + std::strerror(errno));
  FdCloser output{pipe_fds[0]};
  FdCloser child_end{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose the close-on-exec flag, so the child keeps these descriptors
  // while the originals close.
  posix_spawn_file_actions_adddup2(&actions, input.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string entry(kPdfReaderEntry);
  char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>(entry.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (spawned != 0) return failed(std::string("cannot start the reader: ") + std::strerror(spawned));
  ::close(child_end.fd);
  // The parent's write end had to go, or read would not see end of file when the child finishes;
  // -1 stops child_end from closing that number again.
  child_end.fd = -1;

  PdfText pdf;
  std::string buffer;
  std::string error;
  std::string library_error;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  char chunk[65536];
  while (true) {
    // Worked out afresh on each turn, so interrupted calls and a slow trickle of output cannot
    // extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{output.fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) continue;  // the deadline is checked above
    const ssize_t n = ::read(output.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // Parsed after every read, so pages that arrived before a timeout are already in `pdf`.
    parse_records(buffer, pdf, error, library_error);
  }
  // The child ends once its output does; one that lingers past the deadline is killed, so
  // the wait stays bounded either way.
  int status = 0;
  // Polls without blocking, since a child may close its output and keep running.
  while (!timed_out) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    ::usleep(1000);
  }
  if (timed_out) {
    ::kill(pid, SIGKILL);
    // Collects the killed child so that it does not stay behind as a zombie; after SIGKILL a
    // blocking wait is short.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Reported records come before the exit status, as they say more; a missing library is passed on
  // without the PDF prefix.
  if (!library_error.empty()) return fail(library_error);
  if (!error.empty()) return fail(error.starts_with(kCouldNotRead) ? error : std::string(kCouldNotRead) + error);
  // Must come before the general signal check below, which would report the SIGKILL sent above, or
  // SIGXCPU, as a crash.
  const bool out_of_time = timed_out || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU);
  if (out_of_time) {
    if (pdf.pages.empty()) return failed("no page was read within the time limit");
    pdf.cut_at_time_limit = true;
    return pdf;
  }
  if (WIFSIGNALED(status)) return failed(signal_reason(WTERMSIG(status)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return failed("the reader stopped with status " + std::to_string(WEXITSTATUS(status)));
  }
  if (!buffer.empty()) return failed("the reader wrote something unreadable");  // a record cut short
  return pdf;
}

namespace {
bool has_text(const PdfText& pdf) {
  return std::any_of(pdf.pages.begin(), pdf.pages.end(), [](const std::string& page) { return !trim(page).empty(); });
}
}  // namespace

std::string pdf_markdown(const PdfText& pdf) {
  // A document without text gives none, so that the reading says so as for any page.
  if (!has_text(pdf) && cut_note(pdf).empty()) return {};
  std::string out;
  if (!pdf.author.empty()) out += "Author: " + pdf.author;
  for (std::size_t i = 0; i < pdf.pages.size(); ++i) {
    const std::string paragraphs = page_paragraphs(pdf.pages[i]);
    // The first heading needs a blank line above it only when an author line was written.
    if (i > 0 || !out.empty()) out += "\n\n";
    out += "## Page " + std::to_string(i + 1);
    if (!paragraphs.empty()) out += "\n\n" + paragraphs;
  }
  if (const std::string note = cut_note(pdf); !note.empty()) out += "\n\n" + note;
  return out;
}

std::string pdf_plain_text(const PdfText& pdf) {
  std::string whole;
  for (const std::string& page : pdf.pages) {
    whole += page;
    // Keeps the last word of one page from joining the first of the next; surplus spaces are
    // collapsed below.
    whole += ' ';
  }
  std::string out = collapse_whitespace(whole);
  if (const std::string note = cut_note(pdf); !note.empty()) out += (out.empty() ? "" : " ") + note;
  return out;
}

}  // namespace discovery
