#pragma once
// The tool server: JSON-RPC 2.0 over a pair of streams, one message per line.
//
// Which revision of the tool protocol a stream speaks decides how it is served. A stream
// that never opens a later session (no "initialize", or one asking for "2024-11-05", an
// unknown version or none) is served as the host it was written for expects: strictly one
// request after another, every line answered by one line, notifications included. An
// "initialize" asking for a later legacy revision opens a session of that revision for the
// process, and a request whose params._meta names its revision is served on its own by
// the modern one: there requests run side by side, notifications are never answered, and
// tool calls can be cancelled and report progress (mcp/revisions.hpp, mcp/calls.hpp).
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "mcp/tools.hpp"

namespace discovery {

struct DiscoveryState;

inline constexpr std::string_view kMcpProtocolVersion = "2024-11-05";
inline constexpr std::string_view kMcpServerName = "kovra-discovery";
inline constexpr int kJsonRpcParseError = -32700;
inline constexpr int kJsonRpcMethodNotFound = -32601;
// The longest request line kept, far above anything a host sends: a longer one is answered
// with a parse error and skipped, so no input can hold the server's memory.
inline constexpr std::size_t kMaxRequestLine = 16 * 1024 * 1024;

struct JsonRpcRequest {
  nlohmann::json id;      // null when the request had none
  std::string method;
  nlohmann::json params;  // null when absent
  bool has_id = false;    // false for a notification (no "id" member)
};

struct JsonRpcError {
  int code = 0;
  std::string message;
  std::optional<nlohmann::json> data;  // written only when present; later revisions only
};

struct JsonRpcResponse {
  nlohmann::json id;
  std::optional<nlohmann::json> result;
  std::optional<JsonRpcError> error;
  // A result already written as compact JSON, used in place of `result`: the tool list,
  // which never changes, is written once rather than copied and written for every call.
  std::optional<std::string_view> result_text;

  // Compact, members in the order "jsonrpc", "id", "result"/"error"; no line feed.
  [[nodiscard]] std::string to_line() const;
};

// Reads one trimmed input line as a request. The error is the reader's description with
// its line and column ("parse error at line 1, column 2: …", "missing field `method` at
// line 1 column 17"); the server puts "Parse error: " in front of it.
Result<JsonRpcRequest> parse_jsonrpc_request(std::string_view text);

// Where the server gets the shared state: asked for by tool calls only, so a server that
// is only initialised and listed never needs it built. It throws when the state cannot be
// completed, which ends the server like a failure to handle a request.
using StateSource = std::function<const DiscoveryState&()>;

// Exactly one response for one request, as the host's own revision answers it.
JsonRpcResponse handle_mcp_request(const StateSource& state, const JsonRpcRequest& request,
                                   const ToolOperations& ops = ToolOperations::standard());

// Reads `in` to its end and answers what it reads (each response a flushed line); at the
// end, waits for the answers of the calls still running (not for cancelled ones). Fails
// on a read error, a write error, or a line that is not UTF-8 in the host's own dialect
// (where requests run side by side such a line is a parse error, as is a line longer than
// kMaxRequestLine in every dialect).
Result<void> run_mcp_server(const StateSource& state, std::istream& in, std::ostream& out,
                            const ToolOperations& ops = ToolOperations::standard());
Result<void> run_mcp_server(const DiscoveryState& state, std::istream& in, std::ostream& out,
                            const ToolOperations& ops = ToolOperations::standard());

// The same on standard input and output; a failed read of standard input is an error
// ("failed to read request: <cause>"), never taken for the end of input. A failed write,
// or standard output losing its reader while input is quiet, ends the server at once.
Result<void> run_mcp_server_stdio(const StateSource& state, const ToolOperations& ops = ToolOperations::standard());

}  // namespace discovery
