#include "cli/cli.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>

namespace discovery::cli {
namespace {

constexpr const char* kProgram = "kovra-plugin-discovery";
constexpr const char* kAbout = "External discovery module for Kovra (web search + fetch)";
constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

// One argument of a subcommand as the help page shows it.
struct ArgHelp {
  std::string shorts;       // "-m" or ""
  std::string longs;        // "--max-results" or "" for the positional
  std::string value_name;   // "MAX_RESULTS", "QUERY", or "" for flags
  std::string default_value;
  std::string help;         // what the option does, for options that say it
};

struct CommandHelp {
  std::string name;
  std::string about;
  std::vector<ArgHelp> args;
};

const std::vector<CommandHelp>& command_table() {
  static const std::vector<CommandHelp> table = {
      {"web-search",
       "Search the web using autonomous multi-engine broker",
       {{"", "", "QUERY", ""},
        {"-m", "--max-results", "MAX_RESULTS", "5"},
        {"", "--endpoint", "ENDPOINT", ""},
        {"", "--use-tor", "", ""},
        {"-j", "--json", "", ""}}},
      {"tor-search",
       "Search the web with anti-censorship transport preferences",
       {{"", "", "QUERY", ""}, {"-m", "--max-results", "MAX_RESULTS", "5"}, {"-j", "--json", "", ""}}},
      {"web-fetch",
       "Fetch and extract text content from a web page",
       {{"", "", "URL", ""},
        {"", "--start", "START", "0",
         "Byte of the page text to start at; after \"... [truncated]\", read on from start + max length"},
        {"", "--max-length", "MAX_LENGTH", std::to_string(kPageTextLimit),
         "Most bytes of page text to print, 1 to " + std::to_string(kMaxPieceLength)},
        {"", "--markdown", "", "",
         "The page's readable content as Markdown, without its furniture: headings, lists, code, tables and "
         "links as absolute URLs"}}},
      {"torrent-search",
       "Search torrent metadata pages (lawful content only)",
       {{"", "", "QUERY", ""},
        {"-m", "--max-results", "MAX_RESULTS", "5"},
        {"", "--endpoint", "ENDPOINT", ""},
        {"", "--with-magnets", "", ""},
        {"", "--providers", "PROVIDERS", ""},
        {"", "--use-tor", "", ""},
        {"-j", "--json", "", ""}}},
      {"torrent-extract",
       "Extract magnet links from a web page URL",
       {{"", "", "URL", ""}, {"-m", "--max-links", "MAX_LINKS", "5"}, {"-j", "--json", "", ""}}},
      {"search-status",
       "Report current search transport and provider status",
       {{"-j", "--json", "", ""}, {"", "--probe", "", ""}, {"", "--probe-query", "PROBE_QUERY", "test"}}},
      {"manifest", "Print plugin metadata (draft)", {}},
      {"serve-mcp", "Run MCP server over stdio (JSON-RPC)", {}},
  };
  return table;
}

const CommandHelp* find_command(std::string_view name) {
  for (const auto& command : command_table()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string program_usage() { return std::string("Usage: ") + kProgram + " <COMMAND>"; }

std::string command_usage(const CommandHelp& command) {
  std::string usage = std::string("Usage: ") + kProgram + " " + command.name;
  const bool has_options =
      std::any_of(command.args.begin(), command.args.end(), [](const ArgHelp& a) { return !a.longs.empty(); });
  usage += " [OPTIONS]";
  (void)has_options;  // every subcommand has at least --help
  for (const auto& arg : command.args) {
    if (arg.longs.empty()) usage += " <" + arg.value_name + ">";
  }
  return usage;
}

std::string program_help() {
  std::string out = std::string(kAbout) + "\n\n" + program_usage() + "\n\nCommands:\n";
  for (const auto& command : command_table()) out += "  " + pad(command.name, 17) + command.about + "\n";
  out += "  " + pad("help", 17) + kHelpAbout + "\n";
  out += "\nOptions:\n  -h, --help  Print help\n";
  return out;
}

std::string command_help(const CommandHelp& command) {
  std::string out = command.about + "\n\n" + command_usage(command) + "\n";
  std::vector<std::pair<std::string, std::string>> options;
  for (const auto& arg : command.args) {
    if (arg.longs.empty()) {
      out += "\nArguments:\n  <" + arg.value_name + ">\n";
      continue;
    }
    std::string left = arg.shorts.empty() ? "    " : arg.shorts + ", ";
    left += arg.longs;
    if (!arg.value_name.empty()) left += " <" + arg.value_name + ">";
    std::string right = arg.help;
    if (!arg.default_value.empty()) right += (right.empty() ? "" : " ") + ("[default: " + arg.default_value + "]");
    options.emplace_back(left, right);
  }
  options.emplace_back("-h, --help", "Print help");
  std::size_t width = 0;
  for (const auto& [left, right] : options) width = std::max(width, left.size());
  out += "\nOptions:\n";
  for (const auto& [left, right] : options) {
    std::string line = "  " + (right.empty() ? left : pad(left, width + 2) + right);
    out += line + "\n";
  }
  return out;
}

Exit usage_error(const std::string& message, const std::string& usage) {
  return Exit{2, "", "error: " + message + "\n\n" + usage + "\n\nFor more information, try '--help'.\n"};
}

std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Unsigned integers of the platform word size, in decimal only; one leading "+" belongs to
// a decimal integer. Leading zeros are decimal too ("010" is ten).
std::optional<std::size_t> parse_unsigned(std::string_view input) {
  if (input.starts_with('+')) input.remove_prefix(1);
  if (input.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : input) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::function<std::string(std::string&)> unsigned_check(const std::string& value_name) {
  return [value_name](std::string& input) -> std::string {
    if (parse_unsigned(input)) return "";
    return "invalid value '" + input + "' for '<" + value_name + ">': invalid digit found in string";
  };
}

// After unsigned_check: the number lies within [low, high].
std::function<std::string(std::string&)> range_check(const std::string& value_name, std::size_t low,
                                                     std::size_t high) {
  return [=](std::string& input) -> std::string {
    const std::size_t value = parse_unsigned(input).value_or(0);
    if (value >= low && value <= high) return "";
    return "invalid value '" + input + "' for '<" + value_name + ">': must be from " + std::to_string(low) + " to " +
           std::to_string(high);
  };
}

const ArgHelp* find_long(const CommandHelp& command, std::string_view name) {
  for (const auto& arg : command.args) {
    if (arg.longs == name) return &arg;
  }
  return nullptr;
}

const ArgHelp* find_short(const CommandHelp& command, char letter) {
  for (const auto& arg : command.args) {
    if (arg.shorts.size() == 2 && arg.shorts[1] == letter) return &arg;
  }
  return nullptr;
}

bool takes_value(const ArgHelp& arg) { return !arg.value_name.empty(); }

// "-5" and "-0.5" read as numbers, not as options.
bool looks_negative_number(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && word[1] >= '0' && word[1] <= '9';
}

// A word the parser reads as an option (or as the end of options), never as a value.
bool looks_like_option(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && !looks_negative_number(word);
}

// The words after the subcommand, checked for what CLI11 lets through and rewritten where
// it reads them differently: a flag given a value ("--json=true") is refused; an option
// followed by another option has no value (CLI11 would take "--json" as the endpoint);
// "--endpoint=" is the empty value (CLI11 would take the next word); a word such as "-5"
// is not a positional argument (CLI11 reads negative numbers as positionals). Everything
// after "--" is left alone.
struct PreparedWords {
  std::vector<std::string> words;
  std::optional<Exit> error;
};

PreparedWords prepare_words(const CommandHelp& command, std::vector<std::string> words) {
  PreparedWords prepared;
  // Whether words[i] is the value of the option before it (so "--endpoint -5" is fine).
  auto value_follows = [&](std::size_t i) { return i + 1 < words.size() && !looks_like_option(words[i + 1]); };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    if (word.starts_with("--")) {
      const std::size_t equals = word.find('=');
      const ArgHelp* arg = find_long(command, std::string_view(word).substr(0, equals));
      if (arg == nullptr) continue;  // unknown or --help: CLI11 reports or handles it
      if (!takes_value(*arg)) {
        if (equals != std::string::npos) {
          prepared.error = usage_error(arg->longs.substr(2) + " was given a disallowed flag override",
                                       command_usage(command));
          return prepared;
        }
        continue;
      }
      if (equals != std::string::npos) {
        if (equals + 1 == word.size()) {
          // "--endpoint=" is the option with an empty value; hand it over as two words.
          words[i] = arg->longs;
          words.insert(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string());
          ++i;
        }
        continue;
      }
      if (!value_follows(i)) {
        // Handing over only the words up to the option lets CLI11 report the missing value
        // exactly as it does at the end of the line.
        words.resize(i + 1);
        break;
      }
      ++i;
      continue;
    }
    if (looks_negative_number(word)) {
      prepared.error = usage_error("the following argument was not expected: " + word, command_usage(command));
      return prepared;
    }
    if (looks_like_option(word)) {
      // A cluster of short options: flags, then possibly one option with its value
      // attached ("-m5") or in the next word.
      for (std::size_t j = 1; j < word.size(); ++j) {
        const ArgHelp* arg = find_short(command, word[j]);
        if (arg == nullptr || !takes_value(*arg)) continue;
        if (j + 1 == word.size()) {
          if (!value_follows(i)) {
            words.resize(i + 1);
            break;
          }
          ++i;
        }
        break;
      }
    }
  }
  prepared.words = std::move(words);
  return prepared;
}

}  // namespace

std::variant<Commands, Exit> parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return Exit{2, "", program_help()};

  const std::string& first = args.front();
  if (first == "-h" || first == "--help") return Exit{0, program_help(), ""};
  if (first == "help") {
    if (args.size() == 1) return Exit{0, program_help(), ""};
    if (const CommandHelp* command = find_command(args[1])) return Exit{0, command_help(*command), ""};
    if (args[1] == "help") return Exit{0, program_help(), ""};
    return usage_error("unrecognized subcommand '" + args[1] + "'", program_usage());
  }
  const CommandHelp* command = find_command(first);
  if (command == nullptr) {
    if (first.starts_with('-')) return usage_error("unexpected argument '" + first + "' found", program_usage());
    return usage_error("unrecognized subcommand '" + first + "'", program_usage());
  }

  // A command without arguments, given alone (how hosts start manifest and serve-mcp), has
  // nothing to parse; setting up the parser would be most of such a command's start-up.
  if (command->args.empty() && args.size() == 1) {
    return command->name == "manifest" ? Commands{Manifest{}} : Commands{ServeMcp{}};
  }

  CLI::App app{command->about, command->name};
  app.set_help_flag("-h,--help", "Print help");
  app.allow_extras(false);
  app.positionals_at_end(false);

  std::string text;
  std::vector<std::string> providers;
  std::optional<std::string> endpoint;
  std::size_t limit = 5;
  WebFetch fetch;
  bool use_tor = false, json = false, with_magnets = false, probe = false;
  std::string probe_query = "test";
  CLI::Option* probe_flag = nullptr;

  for (const auto& arg : command->args) {
    if (arg.longs.empty()) {
      app.add_option(arg.value_name == "QUERY" ? "query" : "url", text)->required();
    } else if (arg.value_name.empty()) {
      bool* target = arg.longs == "--use-tor"    ? &use_tor
                     : arg.longs == "--json"     ? &json
                     : arg.longs == "--probe"    ? &probe
                     : arg.longs == "--markdown" ? &fetch.markdown
                                                 : &with_magnets;
      std::string names = arg.shorts.empty() ? arg.longs : arg.shorts + "," + arg.longs;
      CLI::Option* flag = app.add_flag(names, *target)->disable_flag_override();
      if (target == &probe) probe_flag = flag;
    } else if (arg.longs == "--probe-query") {
      app.add_option(arg.longs, probe_query)->needs(probe_flag);
    } else if (arg.longs == "--endpoint") {
      app.add_option_function<std::string>(arg.longs, [&](const std::string& v) { endpoint = v; });
    } else if (arg.longs == "--providers") {
      app.add_option(arg.longs, providers)->delimiter(',')->expected(1)->allow_extra_args(false)->multi_option_policy(
          CLI::MultiOptionPolicy::TakeAll);
    } else {
      std::size_t* target = arg.longs == "--start"        ? &fetch.start
                            : arg.longs == "--max-length" ? &fetch.max_length
                                                          : &limit;
      // Converted here, in decimal: CLI11's own conversion reads "010" as octal.
      CLI::Option* option =
          app.add_option_function<std::string>(arg.shorts.empty() ? arg.longs : arg.shorts + "," + arg.longs,
                                               [target](const std::string& v) { *target = parse_unsigned(v).value_or(0); })
              ->type_name("UINT")
              ->check(CLI::Validator(unsigned_check(arg.value_name), arg.value_name));
      if (target == &fetch.max_length) {
        option->check(CLI::Validator(range_check(arg.value_name, 1, kMaxPieceLength), arg.value_name));
      }
    }
  }

  PreparedWords prepared = prepare_words(*command, std::vector<std::string>(args.begin() + 1, args.end()));
  if (prepared.error) return std::move(*prepared.error);
  std::vector<std::string> rest = std::move(prepared.words);
  std::reverse(rest.begin(), rest.end());  // CLI11 consumes a reversed vector
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    return Exit{0, command_help(*command), ""};
  } catch (const CLI::RequiredError&) {
    return usage_error(
        "the following required arguments were not provided:\n  <" + command->args.front().value_name + ">",
        command_usage(*command));
  } catch (const CLI::ParseError& e) {
    return usage_error(lower_first(e.what()), command_usage(*command));
  }

  const std::string& name = command->name;
  if (name == "web-search") return Commands{WebSearch{text, limit, endpoint, use_tor, json}};
  if (name == "tor-search") return Commands{TorSearch{text, limit, json}};
  if (name == "web-fetch") {
    fetch.url = text;
    return Commands{fetch};
  }
  if (name == "torrent-search") {
    return Commands{TorrentSearch{text, limit, endpoint, with_magnets, providers, use_tor, json}};
  }
  if (name == "torrent-extract") return Commands{TorrentExtract{text, limit, json}};
  if (name == "search-status") return Commands{SearchStatus{json, probe, probe_query}};
  if (name == "manifest") return Commands{Manifest{}};
  return Commands{ServeMcp{}};
}

}  // namespace discovery::cli
