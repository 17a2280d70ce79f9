#include "cli/cli.hpp"

#include <algorithm>
#include <array>
#include <memory>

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
      {"web-fetch", "Fetch and extract text content from a web page", {{"", "", "URL", ""}}},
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
      {"search-status", "Report current search transport and provider status", {{"-j", "--json", "", ""}}},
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
    options.emplace_back(left, arg.default_value.empty() ? "" : "[default: " + arg.default_value + "]");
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

// Unsigned integers of the platform word size, in decimal only.
std::function<std::string(std::string&)> unsigned_check(const std::string& value_name) {
  return [value_name](std::string& input) -> std::string {
    const bool digits = !input.empty() && std::all_of(input.begin(), input.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    std::size_t value = 0;
    bool fits = digits;
    for (char c : input) {
      if (!fits) break;
      const std::size_t digit = static_cast<std::size_t>(c - '0');
      if (value > (SIZE_MAX - digit) / 10) fits = false;
      value = value * 10 + digit;
    }
    if (!fits) return "invalid value '" + input + "' for '<" + value_name + ">': invalid digit found in string";
    return "";
  };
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

  CLI::App app{command->about, command->name};
  app.set_help_flag("-h,--help", "Print help");
  app.allow_extras(false);
  app.positionals_at_end(false);

  std::string text;
  std::vector<std::string> providers;
  std::optional<std::string> endpoint;
  std::size_t limit = 5;
  bool use_tor = false, json = false, with_magnets = false;

  for (const auto& arg : command->args) {
    if (arg.longs.empty()) {
      app.add_option(arg.value_name == "QUERY" ? "query" : "url", text)->required();
    } else if (arg.value_name.empty()) {
      bool* target = arg.longs == "--use-tor" ? &use_tor : arg.longs == "--json" ? &json : &with_magnets;
      std::string names = arg.shorts.empty() ? arg.longs : arg.shorts + "," + arg.longs;
      app.add_flag(names, *target)->disable_flag_override();
    } else if (arg.longs == "--endpoint") {
      app.add_option_function<std::string>(arg.longs, [&](const std::string& v) { endpoint = v; });
    } else if (arg.longs == "--providers") {
      app.add_option(arg.longs, providers)->delimiter(',')->expected(1)->allow_extra_args(false)->multi_option_policy(
          CLI::MultiOptionPolicy::TakeAll);
    } else {
      app.add_option(arg.shorts + "," + arg.longs, limit)
          ->check(CLI::Validator(unsigned_check(arg.value_name), arg.value_name));
    }
  }

  std::vector<std::string> rest(args.begin() + 1, args.end());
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
  if (name == "web-fetch") return Commands{WebFetch{text}};
  if (name == "torrent-search") {
    return Commands{TorrentSearch{text, limit, endpoint, with_magnets, providers, use_tor, json}};
  }
  if (name == "torrent-extract") return Commands{TorrentExtract{text, limit, json}};
  if (name == "search-status") return Commands{SearchStatus{json}};
  if (name == "manifest") return Commands{Manifest{}};
  return Commands{ServeMcp{}};
}

}  // namespace discovery::cli
