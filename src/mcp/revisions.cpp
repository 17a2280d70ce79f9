/*
 * Turns a request's method and params into protocol decisions and builds the fixed results that
 * differ between revisions. One table ties each revision to its wire name, and lookups in both
 * directions and the advertised version list all read it. A request is first classified as modern
 * or not, then its _meta is checked, and only a request with no problem should reach the modern
 * results. The discover and tool list texts are serialised once and handed out as views, while the
 * other results are built afresh on each call.
 */
#include "mcp/revisions.hpp"

#include <array>
#include <utility>

#include "common/json.hpp"
#include "common/version.hpp"
#include "mcp/server.hpp"

namespace discovery::mcp {
namespace {

using json = nlohmann::json;

// The name is a view and owns nothing, so it must point at text that lives as long as the program,
// as the literals and constants in the table do.
struct Named {
  Revision revision;
  std::string_view name;
};
// The modern revision first, then the legacy ones from the newest.
constexpr std::array<Named, 5> kRevisions = {{
    {Revision::r2026_07_28, kModernRevision},
    {Revision::r2025_11_25, "2025-11-25"},
    {Revision::r2025_06_18, "2025-06-18"},
    {Revision::r2025_03_26, "2025-03-26"},
    {Revision::r2024_11_05, "2024-11-05"},
}};

// How long a client may keep what server/discover and tools/list told it: the tools
// change only with a new version of the program.
constexpr long long kListFreshnessMs = 3'600'000;

// What a model is told the server is for, in the revisions that let a server say so.
constexpr std::string_view kInstructions =
    "Six read-only tools for finding things on the web; none changes anything, so calls may run in parallel. "
    "web_search asks many search engines at once and returns ranked results; tor_search does the same "
    "preferring Tor-capable routes and onion search. web_fetch returns the main text of one public page "
    "(or, with format \"markdown\", its main block as Markdown) in pieces: a piece that ends with "
    "\"... [truncated]\" is not the whole page, so call web_fetch again with start_index = the previous "
    "start_index + max_length to read on. torrent_search finds torrent metadata (lawful use only), with "
    "magnet links when asked; torrent_extract lists the magnet links one page offers; search_status reports "
    "Tor, DNS-over-HTTPS, cache and search-engine health.";

json server_info() { return json{{"name", kMcpServerName}, {"version", kPluginVersion}}; }

// The pointer reaches into params and is valid only while params lives unchanged. Params that are
// null or an array, and a _meta that is not an object, all count as having no _meta.
const json* meta_of(const json& params) {
  if (!params.is_object()) return nullptr;
  auto it = params.find("_meta");
  return it != params.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

// The match is exact. With no value the session falls back to the host's own answer, so asking for
// "2024-11-05", "2026-07-28" or an empty string gets the same "initialize" result.
std::optional<Revision> later_legacy_revision(std::string_view asked) {
  for (const Named& named : kRevisions) {
    if (named.name != asked) continue;
    if (named.revision == Revision::r2024_11_05 || named.revision == Revision::r2026_07_28) return std::nullopt;
    return named.revision;
  }
  return std::nullopt;
}

std::string_view revision_name(Revision revision) {
  for (const Named& named : kRevisions) {
    if (named.revision == revision) return named.name;
  }
  return {};
}

json supported_versions() {
  json versions = json::array();
  for (const Named& named : kRevisions) versions.push_back(named.name);
  return versions;
}

// One of the two keys is enough, whatever its value: a half-filled _meta is then reported by
// modern_meta_problem instead of being served as a legacy request.
bool is_modern_request(std::string_view method, const json& params) {
  if (method == "server/discover") return true;
  const json* meta = meta_of(params);
  return meta != nullptr && (meta->contains(kMetaProtocolVersion) || meta->contains(kMetaClientCapabilities));
}

// Presence and type are checked before the value. A request naming "2025-06-18" without
// capabilities therefore gets -32602; once it adds a capabilities object it gets -32022 with the
// supported list.
std::optional<MetaProblem> modern_meta_problem(std::string_view method, const json& params) {
  const json* meta = meta_of(params);
  // Asking which revisions are spoken needs no revision of its own: a client that sends
  // nothing with it still learns them.
  if (method == "server/discover" && (meta == nullptr || meta->empty())) return std::nullopt;
  const json* version = nullptr;
  const json* capabilities = nullptr;
  if (meta != nullptr) {
    if (auto it = meta->find(kMetaProtocolVersion); it != meta->end()) version = &*it;
    if (auto it = meta->find(kMetaClientCapabilities); it != meta->end()) capabilities = &*it;
  }
  if (version == nullptr || !version->is_string()) {
    return MetaProblem{kInvalidParams, "Invalid params: _meta must name " + std::string(kMetaProtocolVersion), {}};
  }
  if (capabilities == nullptr || !capabilities->is_object()) {
    return MetaProblem{kInvalidParams, "Invalid params: _meta must carry " + std::string(kMetaClientCapabilities), {}};
  }
  // get_ref throws on a value that is not a string, so this must stay below the is_string check.
  if (version->get_ref<const std::string&>() != kModernRevision) {
    return MetaProblem{kUnsupportedProtocolVersion, "Unsupported protocol version",
                       json{{"supported", supported_versions()}, {"requested", *version}}};
  }
  return std::nullopt;
}

// A fraction such as 1.5, a boolean or null counts as no token. The result is a copy, so it can
// outlive the request.
std::optional<json> progress_token(const json& params) {
  const json* meta = meta_of(params);
  if (meta == nullptr) return std::nullopt;
  auto it = meta->find("progressToken");
  if (it == meta->end() || !(it->is_string() || it->is_number_integer())) return std::nullopt;
  return *it;
}

// The JSON type is kept: 7 and "7" stay different ids.
std::optional<json> cancelled_request(const json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("requestId");
  if (it == params.end() || !(it->is_string() || it->is_number_integer())) return std::nullopt;
  return *it;
}

// A revision added to the enum lands in the default and gets the structured form unless it has a
// case here.
CatalogueForm catalogue_form(Revision revision) {
  switch (revision) {
    case Revision::r2024_11_05:
      return CatalogueForm::plain;
    case Revision::r2025_03_26:
      return CatalogueForm::annotated;
    default:
      return CatalogueForm::structured;
  }
}

bool has_structured_results(Revision revision) { return catalogue_form(revision) == CatalogueForm::structured; }

json initialize_result(Revision revision) {
  return json{{"protocolVersion", revision_name(revision)},
              {"capabilities", json{{"tools", json::object()}}},
              {"serverInfo", server_info()},
              {"instructions", kInstructions}};
}

// Expects an object or null, since a string key on any other JSON type throws. A _meta already
// present is replaced, not merged.
void complete_modern_result(json& result) {
  result["resultType"] = "complete";
  result["_meta"] = json{{kMetaServerInfo, server_info()}};
}

std::string_view discover_result_text() {
  static const std::string text = [] {
    json result{{"supportedVersions", supported_versions()},
                {"capabilities", json{{"tools", json::object()}}},
                {"instructions", kInstructions},
                {"ttlMs", kListFreshnessMs},
                {"cacheScope", "public"}};
    complete_modern_result(result);
    return compact_json(result);
  }();
  return text;
}

// Each text is built on the first request for it, and the static strings keep the returned views
// valid afterwards. The two structured legacy revisions share one text; the modern one needs its
// own because of the added members.
std::string_view tool_list_result_text(Revision revision) {
  auto list = [](CatalogueForm form, bool modern) {
    json result{{"tools", get_tool_definitions(form)}};
    if (modern) {
      result["ttlMs"] = kListFreshnessMs;
      result["cacheScope"] = "public";
      complete_modern_result(result);
    }
    return compact_json(result);
  };
  switch (revision) {
    case Revision::r2024_11_05:
      return tool_list_text();
    case Revision::r2025_03_26: {
      static const std::string annotated = list(CatalogueForm::annotated, false);
      return annotated;
    }
    case Revision::r2025_06_18:
    case Revision::r2025_11_25: {
      static const std::string structured = list(CatalogueForm::structured, false);
      return structured;
    }
    case Revision::r2026_07_28:
      break;
  }
  static const std::string modern = list(CatalogueForm::structured, true);
  return modern;
}

}  // namespace discovery::mcp
