/*
 * Runs word lists through parse_command_line and checks which of two outcomes comes back: a parsed
 * subcommand with its options, or an Exit with a status and the text for standard output and
 * standard error. Two helpers unwrap these outcomes and record a test failure when the other one
 * turns up. Most option rules are written as tables, accepted lines beside the expected fields and
 * refused lines beside the start of the error message. Nothing is executed: the tests look at the
 * parser's result and never start a search or a fetch.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace discovery::cli {
namespace {

// Unwraps a command line that should be accepted. On an Exit it records a failure and hands back a
// Manifest as a stand-by, so a caller asking std::get for another subcommand then throws
// bad_variant_access; the recorded failure carries the parser's own message and explains why.
Commands parse_ok(std::vector<std::string> args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<Exit>(&parsed)) {
    ADD_FAILURE() << "unexpected exit " << exit->status << ": " << exit->err;
    return Manifest{};
  }
  return std::get<Commands>(parsed);
}

// Unwraps a command line that should end the process, whether by an error or by a help request.
// The Exit is returned as a copy because the pointer refers into the local variant. After a wrong
// outcome the caller gets a default Exit, and the failure is already recorded.
Exit parse_exit(std::vector<std::string> args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<Exit>(&parsed)) return *exit;
  ADD_FAILURE() << "expected the parser to end the process";
  return {};
}

TEST(CommandLine, WebSearchDefaultsAndOptionsInAnyOrder) {
  // parse_ok returns a temporary, so the subcommand is taken by value; a reference into it would
  // dangle after this statement.
  auto plain = std::get<WebSearch>(parse_ok({"web-search", "rust async"}));
  EXPECT_EQ(plain.query, "rust async");
  EXPECT_EQ(plain.max_results, 5u);
  // The endpoint is optional, and leaving the option out gives no value at all. That differs from
  // an attached empty value, which a later table expects as an empty string.
  EXPECT_FALSE(plain.endpoint);
  EXPECT_FALSE(plain.use_tor);
  EXPECT_FALSE(plain.json);

  // The query stands between options here, and both spellings of a value appear: attached with an
  // equals sign and as the next word. A maximum of 0 is accepted and passed on as 0, not replaced
  // by the default of 5.
  auto full = std::get<WebSearch>(
      parse_ok({"web-search", "--max-results=0", "q", "--endpoint", "https://searx.example/", "--use-tor", "-j"}));
  EXPECT_EQ(full.query, "q");
  EXPECT_EQ(full.max_results, 0u);
  EXPECT_EQ(full.endpoint, "https://searx.example/");
  EXPECT_TRUE(full.use_tor);
  EXPECT_TRUE(full.json);
}

TEST(CommandLine, ProvidersRepeatAndSplitAtCommas) {
  // Repeating the option appends instead of replacing: "nyaa,archive" gives two names, the later
  // "yts" adds a third, and the order of the command line is kept.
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
  // Without --probe the flag stays false. With it, the query falls back to "test" unless
  // --probe-query names another, as the checks below show.
  const auto status = std::get<SearchStatus>(parse_ok({"search-status", "--json"}));
  EXPECT_TRUE(status.json);
  EXPECT_FALSE(status.probe);
  const auto probe = std::get<SearchStatus>(parse_ok({"search-status", "--probe"}));
  EXPECT_TRUE(probe.probe);
  EXPECT_EQ(probe.probe_query, "test");
  EXPECT_EQ(std::get<SearchStatus>(parse_ok({"search-status", "--probe", "--probe-query", "debian"})).probe_query,
            "debian");
  // Manifest is also what parse_ok returns for a refused line, so this check alone could not tell
  // the two apart; the failure recorded inside parse_ok does.
  EXPECT_TRUE(std::holds_alternative<Manifest>(parse_ok({"manifest"})));
  EXPECT_TRUE(std::holds_alternative<ServeMcp>(parse_ok({"serve-mcp"})));
}

TEST(CommandLine, WebFetchReadingOptions) {
  const auto plain = std::get<WebFetch>(parse_ok({"web-fetch", "https://a.example/"}));
  EXPECT_EQ(plain.start, 0u);
  EXPECT_EQ(plain.max_length, 15'000u);
  EXPECT_FALSE(plain.markdown);

  // The address may sit among the options, and 100000 is the largest length accepted; the refused
  // rows below start at 100001.
  const auto read_on = std::get<WebFetch>(
      parse_ok({"web-fetch", "--start", "30000", "https://a.example/", "--max-length=100000", "--markdown"}));
  EXPECT_EQ(read_on.url, "https://a.example/");
  EXPECT_EQ(read_on.start, 30'000u);
  EXPECT_EQ(read_on.max_length, 100'000u);
  EXPECT_TRUE(read_on.markdown);
  // The number is 2^64 - 1, which equals SIZE_MAX where size_t has 64 bits. The same line uses 1,
  // the smallest length accepted.
  EXPECT_EQ(std::get<WebFetch>(parse_ok({"web-fetch", "u", "--start=18446744073709551615", "--max-length", "1"})).start,
            SIZE_MAX);

  // Pairs of a command line and the start of its message. The lengths 0 and 100001 lie just
  // outside the range 1 to 100000 and get the range message, while "ten" and "-1" fail earlier, as
  // text that is not a number. The "-1" is therefore read as the value of --start and not as an
  // unknown option.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"web-fetch", "u", "--max-length", "0"},
       "error: --max-length: invalid value '0' for '<MAX_LENGTH>': must be from 1 to 100000"},
      {{"web-fetch", "u", "--max-length", "100001"},
       "error: --max-length: invalid value '100001' for '<MAX_LENGTH>': must be from 1 to 100000"},
      {{"web-fetch", "u", "--max-length=ten"},
       "error: --max-length: invalid value 'ten' for '<MAX_LENGTH>': invalid digit found in string"},
      {{"web-fetch", "u", "--start", "-1"},
       "error: --start: invalid value '-1' for '<START>': invalid digit found in string"},
      {{"web-fetch", "u", "--start"}, "error: --start: 1 required UINT:START missing"},
      {{"web-fetch", "u", "--markdown=yes"}, "error: markdown was given a disallowed flag override"},
      {{"web-search", "q", "--markdown"}, "error: the following argument was not expected: --markdown"},
  };
  for (const auto& [args, message] : refused) {
    const Exit exit = parse_exit(args);
    EXPECT_EQ(exit.status, 2) << args.back();
    // A prefix is compared because more text may follow the message, such as the usage line that
    // other tests look for.
    EXPECT_TRUE(exit.err.starts_with(message)) << exit.err;
  }

  // The help page, from which the manual page is made, says what each option does.
  const std::string help = parse_exit({"web-fetch", "--help"}).out;
  // Adjacent literals join, so these are three strings, not six. The first two end in a newline
  // and pin their whole help line, spacing included; the third stops after a comma and pins just
  // the beginning of its line. Changing an option's wording or the column width means changing
  // these too.
  for (const char* line : {"      --start <START>            Byte of the page text to start at; after \"... [truncated]\", read on "
                           "from start + max length [default: 0]\n",
                           "      --max-length <MAX_LENGTH>  Most bytes of page text to print, 1 to 100000 [default: "
                           "15000]\n",
                           "      --markdown                 The page's readable content as Markdown, "}) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  }
}

TEST(CommandLine, ErrorsEndWithStatusTwoOnStandardError) {
  // These rows check what all refusals share: status 2, nothing on standard output and a usage
  // line on standard error. The exact messages are left to the later table, so a new kind of error
  // can be added here without settling its wording.
  const std::vector<std::vector<std::string>> cases = {
      {"web-search", "q", "--use-tor", "true"},  // the flag takes no value
      {"web-search", "q", "-m", "-3"},
      {"web-search", "q", "-m", "ten"},
      {"web-search", "q", "-m", "18446744073709551616"},
      {"web-search", "q", "-m"},
      {"web-fetch"},
      {"search-status", "--probe-query", "debian"},  // only with --probe
      {"search-status", "--probe=yes"},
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

// Words after the subcommand as the parser must read them; each row is one command line.
TEST(CommandLine, OptionValuesFlagsAndNumbers) {
  // The expected result is a whole WebSearch filled by position: query, max_results, endpoint,
  // use_tor, json. A row ending in "false, true" thus means no Tor and JSON output. Reordering the
  // fields of WebSearch would change the meaning of the rows.
  struct Case {
    std::vector<std::string> args;
    WebSearch expected;
  };
  // Short options may be joined: "-m5" carries its value, and in "-jm 3" the j sets json while m
  // takes the next word. "010" gives 10 and not 8, since a leading zero does not select octal.
  // Where -m is absent, the expected maximum is the default 5.
  const std::vector<Case> cases = {
      // A value attached with "=" may be empty, and the next word is then read on its own.
      {{"web-search", "q", "--endpoint=", "--json"}, {"q", 5, "", false, true}},
      {{"web-search", "q", "--endpoint="}, {"q", 5, "", false, false}},
      {{"web-search", "--endpoint=https://s.example", "q"}, {"q", 5, "https://s.example", false, false}},
      // A value that merely starts with a hyphen and a digit is still a value.
      {{"web-search", "q", "--endpoint", "-5"}, {"q", 5, "-5", false, false}},
      // A leading plus belongs to a decimal integer; leading zeros stay decimal.
      {{"web-search", "q", "-m", "+5"}, {"q", 5, std::nullopt, false, false}},
      {{"web-search", "q", "--max-results=+7"}, {"q", 7, std::nullopt, false, false}},
      {{"web-search", "q", "-m", "010"}, {"q", 10, std::nullopt, false, false}},
      {{"web-search", "q", "-m", "08"}, {"q", 8, std::nullopt, false, false}},
      {{"web-search", "q", "-m", "0"}, {"q", 0, std::nullopt, false, false}},
      {{"web-search", "q", "-m5"}, {"q", 5, std::nullopt, false, false}},
      {{"web-search", "q", "-jm", "3"}, {"q", 3, std::nullopt, false, true}},
      {{"web-search", "q", "-m", "18446744073709551615"}, {"q", SIZE_MAX, std::nullopt, false, false}},
      // After "--" every word is positional, a hyphen included.
      {{"web-search", "--use-tor", "--", "-5"}, {"-5", 5, std::nullopt, true, false}},
      {{"web-search", "-j", "--use-tor", "--max-results", "2", "q"}, {"q", 2, std::nullopt, true, true}},
  };
  for (const auto& c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    auto parsed = parse_command_line(c.args);
    // The message after the assertion is evaluated just on failure, so std::get<Exit> is not
    // reached when parsed holds Commands, where it would throw. A failure ends the whole test,
    // leaving the remaining rows unchecked.
    ASSERT_TRUE(std::holds_alternative<Commands>(parsed)) << line << ": " << std::get<Exit>(parsed).err;
    // The reference points into parsed, which lives until the end of this pass of the loop.
    const auto& got = std::get<WebSearch>(std::get<Commands>(parsed));
    EXPECT_EQ(got.query, c.expected.query) << line;
    EXPECT_EQ(got.max_results, c.expected.max_results) << line;
    // Both sides are optional, so an absent endpoint and an empty one compare as different.
    EXPECT_EQ(got.endpoint, c.expected.endpoint) << line;
    EXPECT_EQ(got.use_tor, c.expected.use_tor) << line;
    EXPECT_EQ(got.json, c.expected.json) << line;
  }

  // The rules of the web-search table hold for other subcommands too: --with-magnets takes no
  // value and leaves "q" as the query, and "+3" is read as 3.
  auto torrent = std::get<TorrentSearch>(
      parse_ok({"torrent-search", "--with-magnets", "q", "--providers=yts", "--endpoint", "e", "-m", "+3"}));
  EXPECT_EQ(torrent.providers, (std::vector<std::string>{"yts"}));
  EXPECT_EQ(torrent.endpoint, "e");
  EXPECT_EQ(torrent.max_results, 3u);
  EXPECT_TRUE(torrent.with_magnets);
  EXPECT_EQ(std::get<TorrentExtract>(parse_ok({"torrent-extract", "u", "--max-links=+2"})).max_links, 2u);
}

// Each row: a command line the parser refuses with status 2, and the message it gives.
TEST(CommandLine, RefusedCommandLinesNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Whether a word counts as a value depends on its shape. After --endpoint, "--json" and "-j" are
  // options, so the value is missing, while the previous table accepts "-5" there. With no option
  // waiting for a value, "-5" is refused as unexpected. Messages name the long option even when -m
  // was typed. 18446744073709551616 is 2^64, one past the largest value, and gets the same message
  // as a word that is no number.
  const std::vector<Case> cases = {
      // Flags take no value, whatever the value.
      {{"web-search", "q", "--json=true"}, "error: json was given a disallowed flag override"},
      {{"web-search", "q", "--json="}, "error: json was given a disallowed flag override"},
      {{"web-search", "q", "--use-tor=true"}, "error: use-tor was given a disallowed flag override"},
      {{"web-search", "q", "--use-tor=false"}, "error: use-tor was given a disallowed flag override"},
      {{"torrent-search", "q", "--with-magnets=true"}, "error: with-magnets was given a disallowed flag override"},
      {{"search-status", "--json=1"}, "error: json was given a disallowed flag override"},
      {{"web-search", "q", "--use-tor", "true"}, "error: the following argument was not expected: true"},
      // An option's value is never a following option.
      {{"web-search", "q", "--endpoint", "--json"}, "error: --endpoint: 1 required TEXT missing"},
      {{"web-search", "--endpoint", "--json", "q"}, "error: --endpoint: 1 required TEXT missing"},
      {{"web-search", "q", "--endpoint", "-j"}, "error: --endpoint: 1 required TEXT missing"},
      {{"web-search", "q", "--endpoint"}, "error: --endpoint: 1 required TEXT missing"},
      {{"torrent-search", "q", "--providers", "--use-tor"}, "error: --providers: 1 required TEXT missing"},
      {{"web-search", "q", "-m", "--json"}, "error: --max-results: 1 required UINT:MAX_RESULTS missing"},
      {{"web-search", "q", "-jm", "--json"}, "error: --max-results: 1 required UINT:MAX_RESULTS missing"},
      {{"web-search", "q", "-m"}, "error: --max-results: 1 required UINT:MAX_RESULTS missing"},
      {{"torrent-extract", "u", "--max-links", "-j"}, "error: --max-links: 1 required UINT:MAX_LINKS missing"},
      // Numbers: non-negative decimal integers of the word size, nothing else.
      {{"web-search", "q", "-m", "-3"},
       "error: --max-results: invalid value '-3' for '<MAX_RESULTS>': invalid digit found in string"},
      {{"web-search", "q", "-m", "ten"},
       "error: --max-results: invalid value 'ten' for '<MAX_RESULTS>': invalid digit found in string"},
      {{"web-search", "q", "-m", "++5"},
       "error: --max-results: invalid value '++5' for '<MAX_RESULTS>': invalid digit found in string"},
      {{"web-search", "q", "-m", "+"},
       "error: --max-results: invalid value '+' for '<MAX_RESULTS>': invalid digit found in string"},
      {{"web-search", "q", "--max-results="},
       "error: --max-results: invalid value '' for '<MAX_RESULTS>': invalid digit found in string"},
      {{"web-search", "q", "-m", "0x10"},
       "error: --max-results: invalid value '0x10' for '<MAX_RESULTS>': invalid digit found in string"},
      {{"web-search", "q", "-m", "18446744073709551616"},
       "error: --max-results: invalid value '18446744073709551616' for '<MAX_RESULTS>': invalid digit found in "
       "string"},
      // A word such as "-5" is not a positional argument.
      {{"web-search", "-5"}, "error: the following argument was not expected: -5"},
      {{"web-fetch", "-1"}, "error: the following argument was not expected: -1"},
      {{"torrent-search", "-5", "--json"}, "error: the following argument was not expected: -5"},
      {{"web-search", "q", "-5"}, "error: the following argument was not expected: -5"},
      // Options that tor-search does not have.
      {{"tor-search", "q", "--use-tor"}, "error: the following argument was not expected: --use-tor"},
      {{"tor-search", "q", "--endpoint", "https://x.example"}, "error: the following argument"},
      {{"tor-search", "q", "--engines", "wikipedia"}, "error: the following argument"},
      {{"web-fetch"}, "error: the following required arguments were not provided:\n  <URL>"},
  };
  for (const auto& c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    Exit exit = parse_exit(c.args);
    EXPECT_EQ(exit.status, 2) << line;
    EXPECT_TRUE(exit.out.empty()) << line;
    // Just the beginning has to match, which is why some tor-search rows can stop at "error: the
    // following argument".
    EXPECT_TRUE(exit.err.starts_with(c.message)) << line << " gave: " << exit.err;
    EXPECT_NE(exit.err.find("Usage: kovra-plugin-discovery"), std::string::npos) << line;
  }
}

TEST(CommandLine, NoArgumentsPrintsProgramHelpOnStandardError) {
  // An empty command line is an error and not a help request: the help text is the same kind of
  // output, but it goes to standard error with status 2.
  Exit exit = parse_exit({});
  EXPECT_EQ(exit.status, 2);
  EXPECT_TRUE(exit.out.empty());
  EXPECT_NE(exit.err.find("External discovery module for Kovra (web search + fetch)"), std::string::npos);
}

TEST(CommandLine, HelpGoesToStandardOutputWithStatusZero) {
  // Help is honoured after other valid words too, as in "web-search q --endpoint e -h". It also
  // ends the process, so it arrives as an Exit, with status 0 and the text in out instead of err.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"help", "web-search"}, {"web-search", "--help"}, {"torrent-search", "-h"},
           {"web-search", "q", "--endpoint", "e", "-h"}, {"torrent-extract", "u", "-m", "2", "--help"}}) {
    Exit exit = parse_exit(args);
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(exit.err.empty());
    EXPECT_FALSE(exit.out.empty());
  }
  // "help" without a subcommand must list the descriptions below, the last of which belongs to the
  // help command itself.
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
