#include "cli/cli.hpp"

#include <gtest/gtest.h>

namespace discovery::cli {
namespace {

Commands parse_ok(std::vector<std::string> args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<Exit>(&parsed)) {
    ADD_FAILURE() << "unexpected exit " << exit->status << ": " << exit->err;
    return Manifest{};
  }
  return std::get<Commands>(parsed);
}

Exit parse_exit(std::vector<std::string> args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<Exit>(&parsed)) return *exit;
  ADD_FAILURE() << "expected the parser to end the process";
  return {};
}

TEST(CommandLine, WebSearchDefaultsAndOptionsInAnyOrder) {
  auto plain = std::get<WebSearch>(parse_ok({"web-search", "rust async"}));
  EXPECT_EQ(plain.query, "rust async");
  EXPECT_EQ(plain.max_results, 5u);
  EXPECT_FALSE(plain.endpoint);
  EXPECT_FALSE(plain.use_tor);
  EXPECT_FALSE(plain.json);

  auto full = std::get<WebSearch>(
      parse_ok({"web-search", "--max-results=0", "q", "--endpoint", "https://searx.example/", "--use-tor", "-j"}));
  EXPECT_EQ(full.query, "q");
  EXPECT_EQ(full.max_results, 0u);
  EXPECT_EQ(full.endpoint, "https://searx.example/");
  EXPECT_TRUE(full.use_tor);
  EXPECT_TRUE(full.json);
}

TEST(CommandLine, ProvidersRepeatAndSplitAtCommas) {
  auto c = std::get<TorrentSearch>(
      parse_ok({"torrent-search", "ubuntu", "--providers", "nyaa,archive", "--providers", "yts", "-m", "500"}));
  EXPECT_EQ(c.providers, (std::vector<std::string>{"nyaa", "archive", "yts"}));
  EXPECT_EQ(c.query, "ubuntu");
  EXPECT_EQ(c.max_results, 500u);
}

TEST(CommandLine, OtherSubcommands) {
  EXPECT_EQ(std::get<TorSearch>(parse_ok({"tor-search", "x", "-m", "7", "--json"})).max_results, 7u);
  EXPECT_EQ(std::get<WebFetch>(parse_ok({"web-fetch", "https://a.example/"})).url, "https://a.example/");
  auto extract = std::get<TorrentExtract>(parse_ok({"torrent-extract", "u", "--max-links", "3"}));
  EXPECT_EQ(extract.max_links, 3u);
  EXPECT_TRUE(std::get<SearchStatus>(parse_ok({"search-status", "--json"})).json);
  EXPECT_TRUE(std::holds_alternative<Manifest>(parse_ok({"manifest"})));
  EXPECT_TRUE(std::holds_alternative<ServeMcp>(parse_ok({"serve-mcp"})));
}

TEST(CommandLine, ErrorsEndWithStatusTwoOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {"web-search", "q", "--use-tor", "true"},  // the flag takes no value
      {"web-search", "q", "-m", "-3"},
      {"web-search", "q", "-m", "ten"},
      {"web-search", "q", "-m", "18446744073709551616"},
      {"web-search", "q", "-m"},
      {"web-fetch"},
      {"tor-search", "q", "--use-tor"},
      {"tor-search", "q", "--endpoint", "https://x.example"},
      {"search-status", "--bogus"},
      {"frobnicate"},
      {"--verbose"},
      {"manifest", "extra"},
  };
  for (const auto& args : cases) {
    Exit exit = parse_exit(args);
    EXPECT_EQ(exit.status, 2) << args.back();
    EXPECT_TRUE(exit.out.empty()) << args.back();
    EXPECT_NE(exit.err.find("Usage: kovra-plugin-discovery"), std::string::npos) << exit.err;
  }
}

TEST(CommandLine, NoArgumentsPrintsProgramHelpOnStandardError) {
  Exit exit = parse_exit({});
  EXPECT_EQ(exit.status, 2);
  EXPECT_TRUE(exit.out.empty());
  EXPECT_NE(exit.err.find("External discovery module for Kovra (web search + fetch)"), std::string::npos);
}

TEST(CommandLine, HelpGoesToStandardOutputWithStatusZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"help", "web-search"}, {"web-search", "--help"}, {"torrent-search", "-h"}}) {
    Exit exit = parse_exit(args);
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(exit.err.empty());
    EXPECT_FALSE(exit.out.empty());
  }
  Exit program = parse_exit({"help"});
  for (const char* about : {"Search the web using autonomous multi-engine broker",
                            "Search the web with anti-censorship transport preferences",
                            "Fetch and extract text content from a web page",
                            "Search torrent metadata pages (lawful content only)",
                            "Extract magnet links from a web page URL",
                            "Report current search transport and provider status", "Print plugin metadata (draft)",
                            "Run MCP server over stdio (JSON-RPC)",
                            "Print this message or the help of the given subcommand(s)"}) {
    EXPECT_NE(program.out.find(about), std::string::npos) << about;
  }
  EXPECT_NE(parse_exit({"web-search", "-h"}).out.find("--max-results <MAX_RESULTS>"), std::string::npos);
}

}  // namespace
}  // namespace discovery::cli
