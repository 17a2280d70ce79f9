#pragma once
// The six tools of the tool server: their definitions, how a call's arguments are read,
// and which operation each call runs.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/search_result.hpp"
#include "fetch/page_fetch.hpp"
#include "fetch/page_reading.hpp"
#include "net/call_control.hpp"
#include "status/status.hpp"

namespace discovery {

struct DiscoveryState;
struct TransportLayer;

// The operations behind the tools. The standard set calls the real ones; tests replace
// them to see exactly what a call passes on without touching the network. Each long one
// takes the call's control: its token stops the work, its progress hears of each step.
struct ToolOperations {
  std::function<Result<std::vector<SearchResult>>(
      const DiscoveryState&, std::string_view query, std::size_t max_results,
      const std::optional<std::string>& endpoint, const std::optional<std::vector<std::string>>& engines,
      bool use_tor, const net::CallControl&)>
      web_search;
  std::function<Result<FetchedPage>(const TransportLayer&, std::string_view url, const PageReading& reading,
                                    const net::CallControl&)>
      fetch_page;
  std::function<Result<std::vector<TorrentSearchResult>>(
      const DiscoveryState&, const std::optional<std::string>& endpoint, std::string_view query,
      std::size_t max_results, const std::vector<std::string>& providers, bool with_magnets, bool use_tor,
      const net::CallControl&)>
      torrent_search;
  std::function<Result<std::vector<std::string>>(std::string_view url, std::size_t max_links,
                                                 const net::CallControl&)>
      extract_magnets;
  std::function<SearchStatusSnapshot(const DiscoveryState&)> status;

  static const ToolOperations& standard();
};

// How much a client is told about each tool. The host the server was first written for
// reads the plain form; later clients read hints on what a tool does (whether it only
// reads, whether it reaches outside services) and, later still, the shape of its result.
enum class CatalogueForm {
  plain,      // name, description, input schema
  annotated,  // + "title" and "annotations"
  structured  // + "outputSchema"
};

// The six definitions in catalogue order. The plain form, the host's, is an object with
// "description", "input_schema", "name" and, for clients that read the camel-case key,
// "inputSchema"; the other forms, for standard clients, have no "input_schema", state
// bounds and names in "inputSchema" and add their members.
const nlohmann::json& get_tool_definitions(CatalogueForm form = CatalogueForm::plain);

// The tools/list result in the plain form, {"tools":[…the definitions…]}, as compact JSON text.
std::string_view tool_list_text();

// Whether a tool of this name exists (names are compared exactly).
bool is_known_tool(std::string_view name);

// Who is calling. The host the server was first written for has arguments clamped and
// defaulted as it always had, and reads the snake-case twins of the standard keys
// ("input_schema", "is_error"). Standard clients of later revisions are held to the
// schemas they were shown (an argument a schema refuses, a blank query, a name no engine
// or provider has: an error naming the argument) and get only the standard keys.
enum class ToolDialect { host, standard };

// What a successful tool call gives: the text every client reads, and the same data as a
// JSON object conforming to the tool's output schema.
struct ToolOutput {
  std::string text;
  nlohmann::json structured;
};

// Runs one tool: its output, or the error to show as an error result. The dialect decides
// how arguments are read (the host's clamped and defaulted, a standard client's checked
// against its schema) and the page fetch's form when the call names none: plain text for
// the host's own dialect, Markdown for later revisions of the protocol.
Result<ToolOutput> handle_tool_call(const DiscoveryState& state, std::string_view name, const nlohmann::json& args,
                                    const ToolOperations& ops = ToolOperations::standard(),
                                    const net::CallControl& control = {},
                                    ToolDialect dialect = ToolDialect::standard);

// The tool result object: {"content":[{"text":…,"type":"text"}]} on success, with
// "structuredContent" when asked for; on failure the text is "Error: " + the message and
// "isError" is true (and, for the host, "is_error").
nlohmann::json tool_result_json(const Result<ToolOutput>& outcome, bool structured = false,
                                ToolDialect dialect = ToolDialect::standard);

// Argument readers. A non-object `args` reads as an object without members.
inline constexpr std::size_t kDefaultToolLimit = 5;
inline constexpr std::size_t kMaxToolLimit = 20;

// A present JSON string, else "Missing '<key>' parameter".
Result<std::string> read_required_text(const nlohmann::json& args, std::string_view key);
// A non-negative JSON integer (else 5), then clamped to 1..20.
std::size_t read_limit(const nlohmann::json& args, std::string_view key);
// True only for the JSON value true.
bool read_flag(const nlohmann::json& args, std::string_view key);
// The string elements of "engines", lower-cased; none when absent, not an array or empty.
std::optional<std::vector<std::string>> read_engine_filter(const nlohmann::json& args);
// The string elements of "providers", unchanged; empty when absent or not an array.
std::vector<std::string> read_provider_filter(const nlohmann::json& args);
// "start_index" (an integer of 0 or more, default 0), "max_length" (an integer from 1 to
// 100000, default 15000) and "format" ("text" or "markdown", default `default_format`);
// absent or null members take the default, any other value is an error naming the argument.
Result<PageReading> read_page_reading(const nlohmann::json& args, PageFormat default_format = PageFormat::text);

}  // namespace discovery
