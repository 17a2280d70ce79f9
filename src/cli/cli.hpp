#pragma once
// The command-line surface: one subcommand per process.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fetch/page_reading.hpp"

namespace discovery::cli {

struct WebSearch {
  std::string query;
  std::size_t max_results = 5;
  std::optional<std::string> endpoint;
  bool use_tor = false;
  bool json = false;
};
struct TorSearch {
  std::string query;
  std::size_t max_results = 5;
  bool json = false;
};
struct WebFetch {
  std::string url;
  std::size_t start = 0;             // byte offset into the page text
  std::size_t max_length = kPageTextLimit;  // bytes of page text, 1 to kMaxPieceLength
  bool markdown = false;             // the main block as Markdown instead of one line of text
};
struct TorrentSearch {
  std::string query;
  std::size_t max_results = 5;
  std::optional<std::string> endpoint;
  bool with_magnets = false;
  std::vector<std::string> providers;
  bool use_tor = false;
  bool json = false;
};
struct TorrentExtract {
  std::string url;
  std::size_t max_links = 5;
  bool json = false;
};
struct SearchStatus {
  bool json = false;
  bool probe = false;  // ask every outside service once instead of reporting counters
  std::string probe_query = "test";
};
struct Manifest {};
struct ServeMcp {};

using Commands =
    std::variant<WebSearch, TorSearch, WebFetch, TorrentSearch, TorrentExtract, SearchStatus, Manifest, ServeMcp>;

// The parser's verdict when no command runs: help (status 0, standard output) or a
// command-line error (status 2, standard error).
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
};

std::variant<Commands, Exit> parse_command_line(const std::vector<std::string>& args);

}  // namespace discovery::cli
