// Process entry: parse the command line, start the shared state, run one command, render
// its result, exit.
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/manifest.hpp"
#include "cli/render.hpp"
#include "common/process_exit.hpp"
#include "common/shared_library.hpp"
#include "magnet/magnet_extract.hpp"
#include "fetch/page_fetch.hpp"
#include "fetch/pdf.hpp"
#include "mcp/server.hpp"
#include "search/broker.hpp"
#include "state.hpp"
#include "status/probe.hpp"
#include "status/status.hpp"
#include "torrent/torrent_search.hpp"

namespace {

using namespace discovery;

std::size_t clamp_limit(std::size_t value) { return std::clamp<std::size_t>(value, 1, 20); }

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Runs the command; the text for standard output, or the error. The operations read the
// whole state, completed here; `manifest` reads none of it, and the tool server completes
// it at its first tool call.
Result<std::string> run(StateBuilder& builder, const cli::Commands& command) {
  const DiscoveryState* state = nullptr;
  if (!std::holds_alternative<cli::Manifest>(command) && !std::holds_alternative<cli::ServeMcp>(command)) {
    auto completed = builder.state();
    if (!completed) return std::unexpected(completed.error());
    state = *completed;
  }
  return std::visit(
      Overloaded{
          [&](const cli::WebSearch& c) -> Result<std::string> {
            auto results = broker_web_search(*state, c.query, c.max_results, c.endpoint, std::nullopt, c.use_tor);
            if (!results) return std::unexpected(results.error());
            return c.json ? render_search_results_json(*results) + "\n" : render_web_results_text(*results);
          },
          [&](const cli::TorSearch& c) -> Result<std::string> {
            auto results = broker_web_search(*state, c.query, c.max_results, std::nullopt, std::nullopt, true);
            if (!results) return std::unexpected(results.error());
            return c.json ? render_search_results_json(*results) + "\n" : render_tor_results_text(*results);
          },
          [&](const cli::WebFetch& c) -> Result<std::string> {
            const PageReading reading{c.start, c.max_length, c.markdown ? PageFormat::markdown : PageFormat::text};
            auto page = fetch_public_page(state->transport, c.url, reading);
            if (!page) return std::unexpected(page.error());
            return render_fetched_page(page_for_people(std::move(*page))) + "\n";
          },
          [&](const cli::TorrentSearch& c) -> Result<std::string> {
            auto results = torrent_search(*state, c.endpoint, c.query, clamp_limit(c.max_results), c.providers,
                                          c.with_magnets, c.use_tor);
            if (!results) return std::unexpected(results.error());
            return c.json ? render_torrent_results_json(*results) + "\n" : render_torrent_results_text(*results);
          },
          [&](const cli::TorrentExtract& c) -> Result<std::string> {
            auto links = extract_magnet_links(c.url, clamp_limit(c.max_links));
            if (!links) return std::unexpected(links.error());
            return c.json ? render_magnet_links_json(*links) + "\n" : render_magnet_links_text(*links);
          },
          [&](const cli::SearchStatus& c) -> Result<std::string> {
            if (c.probe) {
              // Whatever the services answer, the probe itself ran: that is a success.
              auto rows = run_probe(probe_targets(*state, c.probe_query));
              return c.json ? render_probe_json(rows) + "\n" : render_probe_text(rows);
            }
            auto snapshot = search_status(*state);
            return c.json ? render_status_json(snapshot) + "\n" : render_status_text(snapshot);
          },
          [&](const cli::Manifest&) -> Result<std::string> { return std::string(kManifest); },
          [&](const cli::ServeMcp&) -> Result<std::string> {
            auto served = run_mcp_server_stdio([&builder]() -> const DiscoveryState& {
              auto completed = builder.state();
              if (!completed) throw std::runtime_error(completed.error().describe());
              return **completed;
            });
            if (!served) return std::unexpected(served.error());
            return std::string();
          },
      },
      command);
}

bool write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Ends the process without running static destructors: abandoned provider threads may
// still be inside libcurl, and nothing of theirs is wanted any more.
[[noreturn]] void finish(int status) {
  std::cout.flush();
  std::fflush(nullptr);
  end_process(status);
}

// Help, command-line errors and the command's own outcome end the process inside.
[[noreturn]] void run_process(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = cli::parse_command_line(args);
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
    write_all(STDOUT_FILENO, exit->out);
    write_all(STDERR_FILENO, exit->err);
    finish(exit->status);
  }
  const auto& command = std::get<cli::Commands>(parsed);

  auto builder = StateBuilder::start();
  if (!builder) {
    write_all(STDERR_FILENO, "Error: " + builder.error().describe() + "\n");
    finish(1);
  }

  auto output = run(*builder, command);
  if (!output) {
    write_all(STDERR_FILENO, "Error: " + output.error().describe() + "\n");
    finish(1);
  }
  if (!write_all(STDOUT_FILENO, *output)) {
    write_all(STDERR_FILENO, "Error: failed to write to standard output\n");
    finish(1);
  }
  finish(0);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed output pipe must end the command with an error report, not kill it silently.
  std::signal(SIGPIPE, SIG_IGN);
  // The program started again by itself to read one PDF in isolation (fetch/pdf.hpp).
  if (argc == 2 && argv[1] == kPdfReaderEntry) return run_pdf_reader();
  try {
    run_process(argc, argv);
  } catch (const LibraryUnavailable& error) {
    // ICU, libidn2 or modest is loaded on first use and was missing (or broken).
    write_all(STDERR_FILENO, std::string("Error: ") + error.what() + "\n");
    finish(1);
  }
}
