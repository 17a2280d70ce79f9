/*
 * Describes the tools the server offers, checks the arguments of a call, runs the matching
 * operation and shapes its answer. The catalogue starts as one tree, the host's form, which
 * build_definitions(form) edits into the forms for standard clients. A call enters at
 * handle_tool_call: the host's dialect goes straight to dispatch, while a standard call first
 * passes checked_arguments, which holds it to the catalogue's own schemas. dispatch takes the work
 * from ToolOperations and returns text plus a structured value, which tool_result_json wraps as
 * the reply. A new tool has to be entered in build_definitions, kToolTraits, output_schema and
 * dispatch together.
 */
#include "mcp/tools.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/render.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "fetch/page_fetch.hpp"
#include "magnet/magnet_extract.hpp"
#include "providers/registry.hpp"
#include "search/broker.hpp"
#include "state.hpp"
#include "torrent/catalog.hpp"
#include "torrent/torrent_search.hpp"

namespace discovery {
namespace {

using json = nlohmann::json;

// The 5 and 20 are written out by hand, while read_limit works from kDefaultToolLimit and
// kMaxToolLimit. A change to either constant has to be repeated here, in the text of max_links and
// in the default given to each limit property.
constexpr std::string_view kLimitDescription = "Maximum number of results (default: 5, max: 20)";
constexpr std::string_view kUseTorDescription =
    "Prefer Tor-capable routes when available; degrades to clearnet when Tor is unavailable";

json property(std::string_view type, std::string_view description) {
  return json{{"type", type}, {"description", description}};
}

// The default is only advertised to the client. Nothing copies it into the arguments of a call, so
// the read_ functions must fall back to the same value by themselves.
json property(std::string_view type, std::string_view description, json default_value) {
  json p = property(type, description);
  p["default"] = std::move(default_value);
  return p;
}

// The "items" object made here is where state_what_is_accepted later adds the "enum" of names, and
// where listed_names looks for it.
json string_list_property(std::string_view description) {
  json p = property("array", description);
  p["items"] = json{{"type", "string"}};
  return p;
}

// "Optional engine filter: ['ahmia', 'searxng', …]. Omit to use all engines.", naming every
// registered engine, so that a client reading it can choose any of them.
std::string engine_filter_description() {
  std::string names;
  for (const providers::WebProvider* engine : providers::web_providers_in_catalogue_order()) {
    if (!names.empty()) names += ", ";
    names.append("'").append(engine->filter_name).append("'");
  }
  return "Optional engine filter: [" + names + "]. Omit to use all engines.";
}

// "required" is left out when no argument is needed, as for search_status, rather than written as
// an empty list.
json schema(json properties, std::vector<std::string> required) {
  json s{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) s["required"] = std::move(required);
  return s;
}

// The braced list is evaluated from left to right, so the copy for "inputSchema" is made before
// the move empties the parameter. Swapping the two entries means swapping the move as well.
json definition(std::string_view name, std::string_view description, json input_schema) {
  // Standard MCP clients read "inputSchema"; the host reads "input_schema". Both carry
  // the same schema so that either kind of client sees the arguments.
  return json{{"name", name},
              {"description", description},
              {"inputSchema", input_schema},
              {"input_schema", std::move(input_schema)}};
}

// The page fetch reads long pages piece by piece and can keep their structure; the
// description says how, so that a client reads on instead of stopping at the cut.
constexpr std::string_view kWebFetchDescription =
    "Fetch and extract text content from a web page. Returns at most max_length bytes of the page text "
    "(15000 by default), followed by \"... [truncated]\" when more remains: to read on, call again with "
    "start_index = the previous start_index + max_length. With format \"markdown\" the main block comes as "
    "Markdown that keeps headings, lists, code, tables and links (as absolute URLs).";

// Later clients read the page as Markdown unless they ask otherwise: the readable content,
// without the page's furniture, and a line of what the page says about itself.
constexpr std::string_view kWebFetchMarkdownDescription =
    "Fetch a web page and read its main content. Returns at most max_length bytes of the page text "
    "(15000 by default), followed by \"... [truncated]\" when more remains: to read on, call again with "
    "start_index = the previous start_index + max_length. By default (format \"markdown\") the page's readable "
    "content comes as Markdown without its navigation, menus and other furniture, keeping headings, lists, code, "
    "tables and links (as absolute URLs), opened by a line with the byline, date and site name where the page "
    "gives them; format \"text\" gives the page's selector block (article, main, a content block or the body) "
    "as plain text.";

// Takes the place of format_property for standard clients. The default stated here has to agree
// with the PageFormat that handle_tool_call passes to dispatch for them, since that one decides
// what a call without "format" gets.
json markdown_format_property() {
  json p = property("string",
                    "\"markdown\" (default): the page's readable content as Markdown, with headings, lists, code, "
                    "tables and links as absolute URLs; \"text\": the page's selector block as plain text on one "
                    "line. start_index and max_length count bytes of the text in this format",
                    "markdown");
  p["enum"] = json::array({"markdown", "text"});
  return p;
}

// There is a minimum but no maximum, so accepted() words this one as "an integer of 0 or more". An
// offset past the end of the page is not refused as an argument.
json start_index_property() {
  json p = property("integer",
                    "Byte offset in the page text to start from (default: 0). After a piece that ends with "
                    "\"... [truncated]\", call again with start_index = the previous start_index + max_length "
                    "to read on",
                    0);
  p["minimum"] = 0;
  return p;
}

// The default and the maximum come from the constants, but the numbers in the description are
// typed by hand and have to be kept level with them. read_page_reading refuses a length outside
// this range instead of clamping it, in either dialect.
json max_length_property() {
  json p = property("integer", "Maximum bytes of page text to return (default: 15000, max: 100000)", kPageTextLimit);
  p["minimum"] = 1;
  p["maximum"] = kMaxPieceLength;
  return p;
}

// The host's wording, with plain text as the default. It matches the PageFormat::text that
// handle_tool_call passes for the host's dialect.
json format_property() {
  json p = property("string",
                    "\"text\" (default): the main text on one line; \"markdown\": the same block as Markdown, "
                    "with headings, lists, code, tables and links as absolute URLs. start_index and max_length "
                    "count bytes of the text in this format",
                    "text");
  p["enum"] = json::array({"text", "markdown"});
  return p;
}

// Builds the host's form, from which the other forms are derived. Bounds on max_results and
// max_links appear only in words here; state_what_is_accepted turns them into "minimum" and
// "maximum" for standard clients. The engine names are read from the registry, but the provider
// names are spelled out in the description, so a change to the torrent catalogue does not reach
// that text by itself.
json build_definitions() {
  json tools = json::array();
  tools.push_back(definition(
      "web_search", "Search the web using autonomous multi-engine broker (SearXNG + direct sources).",
      schema(json{{"query", property("string", "Search query")},
                  {"max_results", property("integer", kLimitDescription, 5)},
                  {"use_tor", property("boolean", kUseTorDescription, false)}},
             {"query"})));
  tools.push_back(definition(
      "tor_search", "Search using anti-censorship transport preferences. Falls back to clearnet if Tor is unavailable.",
      schema(json{{"query", property("string", "Search query")},
                  {"max_results", property("integer", kLimitDescription, 5)},
                  {"engines", string_list_property(engine_filter_description())}},
             {"query"})));
  tools.push_back(definition("web_fetch", kWebFetchDescription,
                             schema(json{{"url", property("string", "URL to fetch")},
                                         {"start_index", start_index_property()},
                                         {"max_length", max_length_property()},
                                         {"format", format_property()}},
                                    {"url"})));
  tools.push_back(definition(
      "torrent_search", "Search torrent metadata pages (lawful use only), with optional magnet extraction",
      schema(json{{"query", property("string", "Search query for torrent metadata")},
                  {"max_results", property("integer", kLimitDescription, 5)},
                  {"with_magnets",
                   property("boolean", "Try to extract magnet links from each result URL (default: false)", false)},
                  {"providers", string_list_property("Optional provider filter: 1337x, thepiratebay, yts, "
                                                     "torrentgalaxy, eztv, kickass, limetorrents, solidtorrents, "
                                                     "bt4g, torrentz2, nyaa, searx, archive")},
                  {"use_tor", property("boolean", kUseTorDescription, false)}},
             {"query"})));
  tools.push_back(definition(
      "torrent_extract", "Extract magnet links from a page URL",
      schema(json{{"url", property("string", "Page URL or magnet URL")},
                  {"max_links", property("integer", "Maximum links to return (default: 5, max: 20)", 5)}},
             {"url"})));
  tools.push_back(definition("search_status",
                             "Return Discovery transport, SearX health, and torrent provider capability status",
                             schema(json::object(), {})));
  return tools;
}

// ---- What later clients are told besides: titles, hints and result shapes ----

// A tool's display name, and whether it reaches services outside the program. Every tool
// only reads: none changes anything, here or on the services it asks, so a host may run
// several at once, repeat one, or allow them where only reading is allowed.
struct ToolTraits {
  std::string_view name;
  std::string_view title;
  bool open_world;
};
// The names must equal those in build_definitions letter for letter. is_known_tool answers from
// this table alone, so a tool missing here counts as unknown there, and it would also go without a
// title and annotations in the later forms.
constexpr ToolTraits kToolTraits[] = {
    {"web_search", "Web search", true},
    {"tor_search", "Tor-aware web search", true},
    {"web_fetch", "Fetch a web page", true},
    {"torrent_search", "Torrent metadata search", true},
    {"torrent_extract", "Extract magnet links", true},
    {"search_status", "Search status", false},
};

json annotations(const ToolTraits& traits) {
  return json{{"title", traits.title},
              {"readOnlyHint", true},
              {"destructiveHint", false},
              {"idempotentHint", true},
              {"openWorldHint", traits.open_world}};
}

json typed(std::string_view type) { return json{{"type", type}}; }
json typed(std::string_view type, std::string_view description) {
  return json{{"type", type}, {"description", description}};
}
// A member that may be null, written without a list of types, which some model providers'
// schema dialects refuse.
json nullable(std::string_view type) { return json{{"anyOf", json::array({typed(type), typed("null")})}}; }
json count() { return json{{"type", "integer"}, {"minimum", 0}}; }

// Unlike schema(), this writes "required" in any case. Members that are not required may be absent
// from a result, and members not listed at all still satisfy the schema, because JSON Schema
// admits extra members unless told otherwise.
json object_schema(json properties, std::vector<std::string> required) {
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

json array_of(json item) { return json{{"type", "array"}, {"items", std::move(item)}}; }

// Every output is an object; lists come as {"results": [...]}.
json results_schema(json item) { return object_schema(json{{"results", array_of(std::move(item))}}, {"results"}); }

// Describes one element of the list that search_results_value produces. Only members present in
// each result belong in the required list, because a client may check structuredContent against
// this schema and reject an answer that lacks one.
json search_result_schema() {
  const json text = typed("string");
  return object_schema(json{{"title", text},
                            {"url", text},
                            {"content", text},
                            {"engine", text},
                            {"provider", text},
                            {"source_domain", text},
                            {"score", typed("number")},
                            {"endpoint", text},
                            {"via", text}},
                       {"title", "url", "content", "engine"});
}

// The four required members are the same as for a web result. Details such as seeds, size or
// info_hash are optional, so a source that does not give them can still produce a valid result.
json torrent_result_schema() {
  const json text = typed("string");
  return object_schema(json{{"title", text},
                            {"url", text},
                            {"content", text},
                            {"engine", text},
                            {"magnet_links", array_of(text)},
                            {"provider", text},
                            {"via", text},
                            {"source_url", text},
                            {"info_hash", text},
                            {"size", text},
                            {"size_bytes", count()},
                            {"seeds", count()},
                            {"leeches", count()},
                            {"uploader", text},
                            {"category", text}},
                       {"title", "url", "content", "engine"});
}

// Has to move in step with page_output. The six required members are the ones it writes
// unconditionally; the others it writes only when they have something to say, so requiring one of
// them would make ordinary pages invalid.
json fetched_page_schema() {
  return object_schema(
      json{{"title", typed("string", "The page title, or N/A")},
           {"url", typed("string", "The address fetched")},
           {"text", typed("string", "The piece of the page text between the byte offsets start and end, or a note "
                                    "when there is no text there")},
           {"start", typed("integer", "Byte offset of the piece in the page text")},
           {"end", typed("integer", "Byte offset just after the piece")},
           {"truncated", typed("boolean", "More text follows: read on with start_index = end")},
           {"content_type", typed("string", "The document's type as declared, or as recognised when none was")},
           {"charset", typed("string", "The character set the text was decoded from")},
           {"pages", typed("integer", "A PDF's page count")},
           {"body_cut", typed("boolean", "The page was longer than 1,500,000 bytes and was read as far as that "
                                         "(Markdown reading)")},
           {"byline", typed("string", "The author, where the page names one (Markdown reading)")},
           {"published", typed("string", "The publication date as the page gives it (Markdown reading)")},
           {"site_name", typed("string", "The site's name (Markdown reading)")},
           {"language", typed("string", "The page's language tag (Markdown reading)")},
           {"description", typed("string", "The page's own summary (Markdown reading)")},
           {"canonical_url", typed("string", "The page's canonical address (Markdown reading)")}},
      {"title", "url", "text", "start", "end", "truncated"});
}

// "port" and "last_error" are both required and nullable: the member must be there, and null is an
// accepted value for it. Leaving the member out would not satisfy the schema.
json status_schema() {
  const json text = typed("string");
  const json flag = typed("boolean");
  return object_schema(
      json{{"plugin_version", text},
           {"tor", object_schema(json{{"available", flag}, {"port", nullable("integer")}, {"mode", text}},
                                 {"available", "port", "mode"})},
           {"doh", object_schema(json{{"primary", text}, {"fallback", text}}, {"primary", "fallback"})},
           {"magnet_cache", object_schema(json{{"entries", count()}, {"ttl_hours", count()}}, {"entries", "ttl_hours"})},
           {"searxng_endpoints", array_of(object_schema(json{{"url", text},
                                                              {"successes", count()},
                                                              {"failures", count()},
                                                              {"cooldown_until", count()},
                                                              {"last_error", nullable("string")}},
                                                         {"url", "successes", "failures", "cooldown_until",
                                                          "last_error"}))},
           {"torrent_providers", array_of(object_schema(json{{"id", text},
                                                             {"name", text},
                                                             {"supports_clearnet", flag},
                                                             {"supports_proxy", flag},
                                                             {"supports_onion", flag}},
                                                        {"id", "name", "supports_clearnet", "supports_proxy",
                                                         "supports_onion"}))}},
      {"plugin_version", "tor", "doh", "magnet_cache", "searxng_endpoints", "torrent_providers"});
}

// A name not matched above falls through to the status schema. A new tool therefore needs its own
// branch, or it would be announced with the output of search_status.
json output_schema(std::string_view tool) {
  if (tool == "web_search" || tool == "tor_search") return results_schema(search_result_schema());
  if (tool == "web_fetch") return fetched_page_schema();
  if (tool == "torrent_search") return results_schema(torrent_result_schema());
  if (tool == "torrent_extract") return results_schema(typed("string"));
  return status_schema();
}

// ---- What standard clients are shown: each argument's schema says what it accepts ----

// The engine filter's names, as the catalogue lists them.
json engine_names() {
  json names = json::array();
  for (const providers::WebProvider* engine : providers::web_providers_in_catalogue_order()) {
    names.push_back(engine->filter_name);
  }
  return names;
}

// The names the torrent search's provider filter takes: the catalogue's indexes by id, its
// other sources, and the mirror catalogue as a whole.
json torrent_provider_names() {
  // Index ids come first, then the sources that are not in the index catalogue. The list ends up
  // in the "enum" that check_argument compares with, so a name left out here is refused for
  // standard clients before the search sees it.
  json names = json::array();
  // Default settings are used because the catalogue is built without a DiscoveryState at hand.
  for (const TorrentProvider& index : bundled_providers(Settings{})) names.push_back(index.id);
  for (const char* source : {"nyaa", "searx", "archive", "mirror"}) names.push_back(source);
  return names;
}

// Standard clients read only "inputSchema", and there it states the bounds and names the
// arguments are checked against (checked_arguments): the host's own form stays as it was.
void state_what_is_accepted(json& tool) {
  // Edits the tool in place. After this the input schema is more than documentation:
  // checked_arguments reads the same minimum, maximum, minLength and enum members to accept or
  // refuse a call, so adding a bound here also enforces it.
  tool.erase("input_schema");
  json& properties = tool["inputSchema"]["properties"];
  for (const char* limit : {"max_results", "max_links"}) {
    // The contains tests here and below are needed because operator[] on a mutable JSON object
    // inserts a missing member. Without them web_fetch, for one, would gain "max_results" and
    // "max_links" arguments.
    if (!properties.contains(limit)) continue;
    properties[limit]["minimum"] = 1;
    properties[limit]["maximum"] = kMaxToolLimit;
  }
  // JSON Schema reads this as "not empty". check_argument is stricter and takes the mere presence
  // of minLength as "not blank", so a query of spaces is refused as well.
  if (properties.contains("query")) properties["query"]["minLength"] = 1;
  if (properties.contains("engines")) properties["engines"]["items"]["enum"] = engine_names();
  if (properties.contains("providers")) properties["providers"]["items"]["enum"] = torrent_provider_names();
}

// The plain form is returned untouched. The annotated and structured forms get the same input
// schemas, titles and hints and differ only in "outputSchema", which is why checked_arguments can
// check against the structured form for either.
json build_definitions(CatalogueForm form) {
  json tools = build_definitions();
  if (form == CatalogueForm::plain) return tools;
  for (json& tool : tools) {
    state_what_is_accepted(tool);
    const auto name = tool["name"].get<std::string>();
    // Description and format are replaced together, since both state the default reading and
    // standard calls default to Markdown.
    if (name == "web_fetch") {
      tool["description"] = kWebFetchMarkdownDescription;
      tool["inputSchema"]["properties"]["format"] = markdown_format_property();
    }
    for (const ToolTraits& traits : kToolTraits) {
      if (traits.name != name) continue;
      tool["title"] = traits.title;
      tool["annotations"] = annotations(traits);
    }
    if (form == CatalogueForm::structured) tool["outputSchema"] = output_schema(name);
  }
  return tools;
}

// The member `key` of an object, or nullptr (also for non-object arguments).
const json* member(const json& args, std::string_view key) {
  // The returned pointer borrows from args and is good only while args lives. A member that is
  // present but null yields a pointer to a JSON null, not nullptr, so callers that treat null as
  // absent have to test for it.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A JSON integer of 0 or more (not a fraction, not a string), else none.
std::optional<std::uint64_t> non_negative_integer(const json& value) {
  // The JSON parser stores 5 as unsigned and -1 as signed, but a value built in code from an int
  // is signed even when positive, hence the second test. So 0 and 5 are accepted however they were
  // made, while -1, 5.0 and "5" give none.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// ---- Arguments held to the schemas a standard client was shown ----

std::string joined(const json& names, std::string_view separator, std::string_view last, bool quoted) {
  // The last separator stands only before the final name: "a", "b" and "c" with ", " and " or "
  // become a, b or c, and the two page formats become "markdown" or "text". An empty list gives an
  // empty text. Each element must be a string, because get_ref throws for any other type.
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? last : separator;
    const auto& name = names[i].get_ref<const std::string&>();
    text += quoted ? "\"" + name + "\"" : name;
  }
  return text;
}

// The names an array property's items are listed from, if it lists them.
const json* listed_names(const json& schema) {
  // Returns nullptr for a list without an "enum", which check_argument takes as "any text will
  // do". The pointer leads into the schema and is not owned.
  const auto items = schema.find("items");
  if (items == schema.end() || !items->is_object()) return nullptr;
  const auto names = items->find("enum");
  return names != items->end() && names->is_array() ? &*names : nullptr;
}

// What a property's schema accepts, in words: "an integer from 1 to 20", "true or false".
std::string accepted(const json& schema) {
  // Words the same schema members that check_argument tests, so that a refusal names the real
  // bounds. A new kind of bound has to be added in both places, or the message would describe less
  // than is enforced.
  const std::string type = schema.value("type", "");
  if (type == "integer") {
    const std::string low = std::to_string(schema.value("minimum", 0));
    if (!schema.contains("maximum")) return "an integer of " + low + " or more";
    return "an integer from " + low + " to " + std::to_string(schema["maximum"].get<std::uint64_t>());
  }
  if (type == "boolean") return "true or false";
  if (type == "array") {
    const json* names = listed_names(schema);
    return names != nullptr ? "an array of names from: " + joined(*names, ", ", ", ", false) : "an array of texts";
  }
  if (schema.contains("enum")) return joined(schema["enum"], ", ", " or ", true);
  return schema.contains("minLength") ? "a text that is not blank" : "a text";
}

// Whether one present argument is what its schema accepts. Names in a list match as the
// searches match them (trimmed, any letter case) and are handed on in the listed spelling.
Result<void> check_argument(json& value, const json& schema) {
  // Only list elements are rewritten; other values are tested and left as they came. A refusal can
  // leave a list partly rewritten, which does no harm because checked_arguments works on a copy
  // and drops it on an error.
  const std::string type = schema.value("type", "");
  // The message is put together only when something is refused, since wording a list of names
  // means joining all of them.
  const auto refuse = [&] { return fail("expected " + accepted(schema)); };
  if (type == "integer") {
    if (!value.is_number_integer()) return refuse();
    // The sign has to be tested before the conversion below: read as unsigned, -1 would become
    // 18446744073709551615, and start_index, which has no maximum, would accept it.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return refuse();  // every minimum is 0 or more
    const auto number = value.get<std::uint64_t>();
    if (number < schema.value("minimum", std::uint64_t{0})) return refuse();
    if (schema.contains("maximum") && number > schema["maximum"].get<std::uint64_t>()) return refuse();
    return {};
  }
  if (type == "boolean") return value.is_boolean() ? Result<void>{} : refuse();
  if (type == "array") {
    if (!value.is_array()) return refuse();
    const json* names = listed_names(schema);
    for (json& element : value) {
      if (!element.is_string()) return refuse();
      if (names == nullptr) continue;
      // For example " Nyaa " is trimmed, matches "nyaa" whatever its letter case, and is replaced
      // by "nyaa" below. The first unknown name refuses the whole list, where dropping it would
      // silently widen or change the search.
      const std::string_view given = trim(element.get_ref<const std::string&>());
      auto known = std::ranges::find_if(*names, [&](const json& name) {
        return equals_ignore_ascii_case(name.get_ref<const std::string&>(), given);
      });
      if (known == names->end()) {
        return fail("unknown name '" + element.get<std::string>() + "'; expected " + accepted(schema));
      }
      element = *known;
    }
    return {};
  }
  if (!value.is_string()) return refuse();
  const auto& text = value.get_ref<const std::string&>();
  // This comparison is exact, unlike the one for names in a list: "markdown" is accepted,
  // "Markdown" is not.
  if (schema.contains("enum") && std::ranges::find(schema["enum"], value) == schema["enum"].end()) return refuse();
  if (schema.contains("minLength") && trim(text).empty()) return refuse();
  return {};
}

// The arguments of a call from a standard client, each present one (null counts as absent)
// checked against its property in the tool's schema; those the schema does not name are
// left to the tool, which ignores them. An argument refused is an error naming it.
Result<json> checked_arguments(std::string_view tool, const json& args) {
  // Arguments that are not an object go on unchanged. The read_ functions then find no members in
  // them, so a required text is reported as missing in the usual words.
  if (!args.is_object()) return args;
  const json& tools = get_tool_definitions(CatalogueForm::structured);
  const auto definition = std::ranges::find_if(tools, [&](const json& t) { return t["name"] == tool; });
  // An unknown tool is not reported here; dispatch gives that error at its end.
  if (definition == tools.end()) return args;
  // A copy is needed because args is const and check_argument may rewrite the names in a list.
  json checked = args;
  // JSON objects keep their members sorted by name, so properties are checked alphabetically and
  // the first failure ends the check. With a bad "format" and a bad "max_length", the error names
  // "format".
  for (const auto& [key, schema] : (*definition)["inputSchema"]["properties"].items()) {
    auto value = checked.find(key);
    // A missing argument passes even when the schema requires it; read_required_text reports that
    // later, for both dialects.
    if (value == checked.end() || value->is_null()) continue;
    if (auto verdict = check_argument(*value, schema); !verdict) {
      return fail("Invalid '" + key + "' parameter: " + verdict.error().message);
    }
  }
  return checked;
}

// Lists come as {"results": [...]}, so that every structured result is an object.
template <class Value>
ToolOutput listed(const Value& value) {
  // The text holds the bare list, and only the structured part wraps it, which is the shape
  // results_schema declares. Converting to json sorts object members by name, so their order can
  // differ from the text.
  return ToolOutput{pretty_json(value), json{{"results", json(value)}}};
}

// Keep the members level with fetched_page_schema. An empty or absent detail is left out
// altogether, so a client finds no "charset" rather than an empty one, and "body_cut" appears only
// when it is true.
ToolOutput page_output(const FetchedPage& fetched) {
  const FetchedPage page = page_for_people(fetched);  // as the command line shows it
  json structured{{"title", page.title},
                  {"url", page.url},
                  {"text", page.piece.text},
                  {"start", page.piece.start},
                  {"end", page.piece.end},
                  {"truncated", page.piece.truncated}};
  if (!page.content_type.empty()) structured["content_type"] = page.content_type;
  if (!page.charset.empty()) structured["charset"] = page.charset;
  if (page.pages) structured["pages"] = *page.pages;
  if (page.cut) structured["body_cut"] = true;
  // What the page says about itself, where it says it (the Markdown reading reads it).
  const PageMetadata& about = page.metadata;
  // The pairs hold pointers, so no text is copied before it is known to be needed. Only the first
  // entry spells out std::pair: the element type of the list is deduced from it, and the rest are
  // converted to that type.
  for (const auto& [key, value] : {std::pair{"byline", &about.byline}, {"published", &about.published},
                                   {"site_name", &about.site_name}, {"language", &about.language},
                                   {"description", &about.description}, {"canonical_url", &about.canonical_url}}) {
    if (!value->empty()) structured[key] = *value;
  }
  return ToolOutput{render_fetched_page(page), std::move(structured)};
}

// Names are compared exactly and the first match returns. In each branch the arguments are read
// before the operation runs, so a call without its required text fails without any network work.
// Errors of an operation are passed on unchanged. The host's arguments arrive here unchecked, so
// nothing may rely on checked_arguments having run.
Result<ToolOutput> dispatch(const DiscoveryState& state, std::string_view name, const json& args,
                            const ToolOperations& ops, const net::CallControl& control, PageFormat fetch_format) {
  // Both searches take an optional endpoint. No tool offers one as an argument, so it stays unset.
  const std::optional<std::string> no_endpoint;
  if (name == "web_search" || name == "tor_search") {
    auto query = read_required_text(args, "query");
    if (!query) return std::unexpected(query.error());
    const bool tor = name == "tor_search";
    // "engines" is an argument of tor_search only; for web_search it is ignored even when a caller
    // sends it.
    const auto engines = tor ? read_engine_filter(args) : std::nullopt;
    auto results = ops.web_search(state, *query, read_limit(args, "max_results"), no_endpoint, engines,
                                  tor || read_flag(args, "use_tor"), control);
    if (!results) return std::unexpected(results.error());
    return listed(search_results_value(*results));
  }
  if (name == "web_fetch") {
    auto url = read_required_text(args, "url");
    if (!url) return std::unexpected(url.error());
    // The reading is settled before the fetch, so a bad start_index, max_length or format costs no
    // request.
    auto reading = read_page_reading(args, fetch_format);
    if (!reading) return std::unexpected(reading.error());
    auto page = ops.fetch_page(state.transport, *url, *reading, control);
    if (!page) return std::unexpected(page.error());
    return page_output(*page);
  }
  if (name == "torrent_search") {
    auto query = read_required_text(args, "query");
    if (!query) return std::unexpected(query.error());
    auto results = ops.torrent_search(state, no_endpoint, *query, read_limit(args, "max_results"),
                                      read_provider_filter(args), read_flag(args, "with_magnets"),
                                      read_flag(args, "use_tor"), control);
    if (!results) return std::unexpected(results.error());
    return listed(torrent_results_value(*results));
  }
  if (name == "torrent_extract") {
    auto url = read_required_text(args, "url");
    if (!url) return std::unexpected(url.error());
    auto links = ops.extract_magnets(*url, read_limit(args, "max_links"), control);
    if (!links) return std::unexpected(links.error());
    return listed(nlohmann::ordered_json(*links));
  }
  if (name == "search_status") {
    // One snapshot serves both halves, so the text and the structured answer cannot disagree about
    // counters that change between two reads.
    const auto snapshot = status_value(ops.status(state));
    return ToolOutput{pretty_json(snapshot), json(snapshot)};
  }
  return fail("Unknown tool: " + std::string(name));
}

}  // namespace

// Built at the first call and kept for the life of the process, so the reference can serve as a
// default argument. Designated initialisers must follow the order in which the members are
// declared, so reordering the struct means reordering this list.
const ToolOperations& ToolOperations::standard() {
  static const ToolOperations ops{
      .web_search = discovery::broker_web_search,
      .fetch_page = discovery::fetch_public_page,
      .torrent_search = discovery::torrent_search,
      .extract_magnets = [](std::string_view url, std::size_t max_links,
                            const net::CallControl& control) { return extract_magnet_links(url, max_links, control.cancel); },
      .status = discovery::search_status,
  };
  return ops;
}

// Each form is a static of its own, built when first asked for, so a process that needs one form
// does not pay for the others. The language makes that first construction happen once even when
// calls run side by side, and the references stay valid until the process ends.
const nlohmann::json& get_tool_definitions(CatalogueForm form) {
  switch (form) {
    case CatalogueForm::annotated: {
      static const json annotated = build_definitions(form);
      return annotated;
    }
    case CatalogueForm::structured: {
      static const json structured = build_definitions(form);
      return structured;
    }
    case CatalogueForm::plain:
      break;
  }
  static const json plain = build_definitions();
  return plain;
}

// Answered from the constant table, so asking does not build the definitions.
bool is_known_tool(std::string_view name) {
  return std::ranges::any_of(kToolTraits, [&](const ToolTraits& traits) { return traits.name == name; });
}

// Holds the plain form only, wrapped as {"tools": [...]}. The view points into a static string, so
// it may be kept and written out at any later time.
std::string_view tool_list_text() {
  // Written from a tree that is dropped at once: a tool server is mostly spawned to answer
  // one list, and holding the tree only to copy it into each answer touched twice the pages.
  static const std::string text = compact_json(json{{"tools", build_definitions()}});
  return text;
}

// The dialects differ in strictness as well as in the page format. A host call with max_results
// "ten" runs with the default limit and one with 0 runs with 1, while a standard call with either
// is refused with an error naming the argument.
Result<ToolOutput> handle_tool_call(const DiscoveryState& state, std::string_view name, const nlohmann::json& args,
                                    const ToolOperations& ops, const net::CallControl& control, ToolDialect dialect) {
  try {
    // The host's own dialect reads plain text unless it asks otherwise, as it always has;
    // standard clients of the later revisions read Markdown by default.
    if (dialect == ToolDialect::host) return dispatch(state, name, args, ops, control, PageFormat::text);
    auto checked = checked_arguments(name, args);
    if (!checked) return std::unexpected(checked.error());
    return dispatch(state, name, *checked, ops, control, PageFormat::markdown);
  } catch (const std::exception& e) {
    // Library exceptions (allocation, JSON writing) become an error result, never a crash
    // of the server that every later request depends on.
    return fail(e.what());
  }
}

// A failed tool is still an ordinary result, marked by "isError", so the client's model can read
// the message. structuredContent goes with a success only, and only when asked for, since the
// output schema describes successes.
nlohmann::json tool_result_json(const Result<ToolOutput>& outcome, bool structured, ToolDialect dialect) {
  json content = json::array();
  if (outcome) {
    content.push_back(json{{"type", "text"}, {"text", outcome->text}});
    json result{{"content", std::move(content)}};
    if (structured) result["structuredContent"] = outcome->structured;
    return result;
  }
  content.push_back(json{{"type", "text"}, {"text", "Error: " + outcome.error().message}});
  json result{{"content", std::move(content)}, {"isError", true}};
  // The host reads "is_error"; standard clients know only "isError", and some pass a member
  // they do not know on to what they show.
  if (dialect == ToolDialect::host) result["is_error"] = true;
  return result;
}

// A value of another type is reported as missing too. An empty text is accepted here; for standard
// clients check_argument has already refused a blank query.
Result<std::string> read_required_text(const nlohmann::json& args, std::string_view key) {
  const json* value = member(args, key);
  if (value == nullptr || !value->is_string()) return fail("Missing '" + std::string(key) + "' parameter");
  return value->get<std::string>();
}

// Forgiving where checked_arguments is strict. An absent value, "ten", -3 or 2.5 gives
// kDefaultToolLimit, 0 is raised to 1, and anything larger than kMaxToolLimit is cut to it, so an
// operation is not asked for zero or for unbounded results.
std::size_t read_limit(const nlohmann::json& args, std::string_view key) {
  std::uint64_t limit = kDefaultToolLimit;
  if (const json* value = member(args, key)) limit = non_negative_integer(*value).value_or(kDefaultToolLimit);
  if (limit == 0) return 1;
  if (limit > kMaxToolLimit) return kMaxToolLimit;
  return static_cast<std::size_t>(limit);
}

// Only a JSON true counts. The text "true", the number 1, null and an absent member all read as
// false.
bool read_flag(const nlohmann::json& args, std::string_view key) {
  const json* value = member(args, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// None means "no filter". Elements that are not texts are skipped, and the rest are put in lower
// case, so the host may write "Ahmia" for 'ahmia'.
std::optional<std::vector<std::string>> read_engine_filter(const nlohmann::json& args) {
  const json* value = member(args, "engines");
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> engines;
  for (const auto& element : *value) {
    if (element.is_string()) engines.push_back(to_lower_unicode(element.get_ref<const std::string&>()));
  }
  // An empty list, or one without a single text, counts as no filter, in keeping with "Omit to use
  // all engines"; passing it on would hand the search a filter that names nothing.
  if (engines.empty()) return std::nullopt;
  return engines;
}

// An absent filter, a value that is no list and a list without texts all give an empty vector.
// Spelling is left as sent, in contrast to read_engine_filter; for standard clients it is already
// the catalogue's.
std::vector<std::string> read_provider_filter(const nlohmann::json& args) {
  std::vector<std::string> providers;
  const json* value = member(args, "providers");
  if (value == nullptr || !value->is_array()) return providers;
  for (const auto& element : *value) {
    if (element.is_string()) providers.push_back(element.get<std::string>());
  }
  return providers;
}

// Out-of-range values are refused here, not clamped as in read_limit: a silently changed offset or
// length would break the client's sum of start_index + max_length and make it skip or repeat text.
// A null counts as absent, and an absent value keeps what PageReading starts with or, for the
// format, default_format.
Result<PageReading> read_page_reading(const nlohmann::json& args, PageFormat default_format) {
  PageReading reading;
  reading.format = default_format;
  if (const json* value = member(args, "start_index"); value != nullptr && !value->is_null()) {
    const auto start = non_negative_integer(*value);
    if (!start) return fail("Invalid 'start_index' parameter: expected an integer of 0 or more");
    reading.start = static_cast<std::size_t>(*start);
  }
  if (const json* value = member(args, "max_length"); value != nullptr && !value->is_null()) {
    const auto length = non_negative_integer(*value);
    // The first test guards the two after it, which read the value and must not run when there is
    // none.
    if (!length || *length < 1 || *length > kMaxPieceLength) {
      return fail("Invalid 'max_length' parameter: expected an integer from 1 to " + std::to_string(kMaxPieceLength));
    }
    reading.max_length = static_cast<std::size_t>(*length);
  }
  if (const json* value = member(args, "format"); value != nullptr && !value->is_null()) {
    // Comparing a JSON value of another type with a text is simply false, so a number or a list
    // ends in the error below without a separate type test.
    if (*value == "markdown") {
      reading.format = PageFormat::markdown;
    } else if (*value == "text") {
      reading.format = PageFormat::text;
    } else {
      return fail(R"(Invalid 'format' parameter: expected "text" or "markdown")");
    }
  }
  return reading;
}

}  // namespace discovery
