#pragma once
// The revisions of the tool protocol the server speaks, and what differs between them:
// how a session is opened, what a tool list shows and how results are decorated. No I/O.
//
// Two eras. Legacy revisions open a session with "initialize"; the revision it agrees on
// holds for the whole process. The modern revision has no session: every request names
// its revision and the client's capabilities in params._meta and stands alone.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/tools.hpp"

namespace discovery::mcp {

enum class Revision {
  r2024_11_05,  // the host's own: answered byte for byte as it always was
  r2025_03_26,  // tool annotations
  r2025_06_18,  // output schemas and structured results
  r2025_11_25,  // unknown tools are protocol errors
  r2026_07_28,  // modern: no handshake, every request carries its revision
};

inline constexpr std::string_view kModernRevision = "2026-07-28";

// The "_meta" keys of a modern request.
inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

inline constexpr int kInvalidParams = -32602;
inline constexpr int kUnsupportedProtocolVersion = -32022;

// A later legacy revision a client may ask for in "initialize"; none for the host's own
// revision, for the modern one (which has no handshake) and for anything unknown.
std::optional<Revision> later_legacy_revision(std::string_view asked);

std::string_view revision_name(Revision revision);

// Every revision spoken, the modern one first.
nlohmann::json supported_versions();

// Whether a request is modern: its params._meta names a protocol version or the client's
// capabilities, or it asks for server/discover, which only modern clients send.
bool is_modern_request(std::string_view method, const nlohmann::json& params);

// What is wrong with a modern request's _meta: a missing protocol version or client
// capabilities (code -32602), or a revision other than the modern one (code -32022 with
// data {"supported", "requested"}). Nothing when it is well formed, and nothing for a
// server/discover that carries no _meta at all.
struct MetaProblem {
  int code = 0;
  std::string message;
  std::optional<nlohmann::json> data;
};
std::optional<MetaProblem> modern_meta_problem(std::string_view method, const nlohmann::json& params);

// The progress token of a request (params._meta.progressToken, a string or an integer).
std::optional<nlohmann::json> progress_token(const nlohmann::json& params);

// The request a notifications/cancelled names (params.requestId).
std::optional<nlohmann::json> cancelled_request(const nlohmann::json& params);

// How much the tool list shows in a revision, and whether results carry structured content.
CatalogueForm catalogue_form(Revision revision);
bool has_structured_results(Revision revision);

// The "initialize" result of a later legacy revision.
nlohmann::json initialize_result(Revision revision);

// The server/discover result (modern).
std::string_view discover_result_text();

// The tools/list result of a revision, as compact JSON text (the modern one with its
// freshness hint and decoration).
std::string_view tool_list_result_text(Revision revision);

// Adds what every modern result carries: "resultType" and the server's identity in "_meta".
void complete_modern_result(nlohmann::json& result);

}  // namespace discovery::mcp
