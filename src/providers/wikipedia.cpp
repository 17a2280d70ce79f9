/*
 * Turns a query into a search request for the JSON API, and the JSON answer into result records.
 * The answer is parsed, checked member by member into plain entries, then filtered, capped and
 * given links by page id. Bad JSON and wrongly typed members end as error values, while missing
 * members fall back to defaults. The functions keep no state between calls; kEngine ties request
 * and parser together and derives the link origin from the endpoint it is handed.
 */
#include "providers/wikipedia.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "common/version.hpp"
#include "providers/feed.hpp"
#include "providers/page_engine.hpp"

namespace discovery::providers::wikipedia {
namespace {

using nlohmann::json;

constexpr std::string_view kReportName = "wikipedia";

// The members read from one hit; anything else in the record is ignored.
struct Entry {
  std::string title;
  std::string snippet;
  std::uint64_t pageid = 0;
};

// Treats a missing key and an explicit null alike. The pointer refers into the given object, so it
// must not outlive the document or a change to it.
const json* member(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Absent or null text becomes an empty string; a value of another type is an error, so the two
// cases stay distinct for the caller.
Result<std::string> text_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::string();
  if (!value->is_string()) return fail(std::string("invalid type for \"") + key + "\": expected a string");
  return value->get<std::string>();
}

Result<std::vector<Entry>> read_entries(const json& document) {
  if (!document.is_object()) return fail("invalid type: expected a JSON object");
  const json* query = member(document, "query");
  if (!query) return std::vector<Entry>{};  // error documents carry no "query"
  if (!query->is_object()) return fail("invalid type for \"query\": expected an object");
  const json* search = member(*query, "search");
  if (!search) return std::vector<Entry>{};
  if (!search->is_array()) return fail("invalid type for \"search\": expected an array");

  std::vector<Entry> entries;
  entries.reserve(search->size());
  for (const json& hit : *search) {
    // One malformed hit rejects the whole answer, including entries already read.
    if (!hit.is_object()) return fail("invalid type for a search entry: expected an object");
    Entry entry;
    auto title = text_member(hit, "title");
    if (!title) return std::unexpected(std::move(title.error()));
    auto snippet = text_member(hit, "snippet");
    if (!snippet) return std::unexpected(std::move(snippet.error()));
    entry.title = std::move(*title);
    entry.snippet = std::move(*snippet);
    if (const json* pageid = member(hit, "pageid")) {
      // The parser stores non-negative integers as unsigned, so 12 passes while -1, 12.0 and "12"
      // are errors.
      if (!pageid->is_number_unsigned()) return fail("invalid type for \"pageid\": expected an unsigned integer");
      entry.pageid = pageid->get<std::uint64_t>();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

// A limit of 0 asks for 1 hit and 50 asks for 20.
std::size_t search_limit(std::size_t limit) { return std::clamp<std::size_t>(limit, 1, 20); }

std::string search_url(std::string_view endpoint, std::string_view query, std::size_t limit) {
  std::string url(endpoint);
  url += "?action=query&list=search&srsearch=";
  // Encoding keeps a "&" or "=" in the query from being read as another parameter.
  url += url_encode(query);
  url += "&utf8=&format=json&srlimit=";
  url += std::to_string(search_limit(limit));
  return url;
}

std::string article_origin(std::string_view endpoint) {
  const auto parsed = parse_url_or_none(endpoint);
  if (!parsed || !parsed->host) return {};
  return parsed->origin();
}

ProviderResult parse_results(std::string_view json_text, std::size_t limit, std::string_view origin) {
  json document;
  // Parsing reports trouble by throwing, the later checks by returning; this converts the first
  // kind so callers see a single error channel.
  try {
    document = parse_json(json_text);
  } catch (const json::exception& error) {
    return fail(describe_json_error(error));
  }
  auto entries = read_entries(document);
  if (!entries) return std::unexpected(std::move(entries.error()));

  // This cap is separate from the request's: a limit of 0 keeps nothing here, although the request
  // still asks for one hit.
  const std::size_t max = std::min(limit, kPerProviderMaximum);
  std::vector<SearchResult> results;
  for (Entry& entry : *entries) {
    if (results.size() >= max) break;
    // Zero is also the default for a hit whose page id is missing or null. Skipped hits do not
    // count towards the cap.
    if (entry.pageid == 0) continue;  // not an article
    SearchResult result;
    result.url = std::string(origin) + "/?curid=" + std::to_string(entry.pageid);
    result.title = std::move(entry.title);  // titles come plain; only snippets carry markup
    // Entities are decoded first, so markup written with entities is stripped along with literal
    // tags.
    result.content = strip_html_tags(decode_xml_entities(entry.snippet));
    result.engine = "wikipedia-api";
    result.provider = "wikipedia";
    result.source_domain = source_domain(result.url);
    result.via = "clearnet";
    results.push_back(std::move(result));
  }
  return results;
}

PreparedRequest search_request(std::string_view endpoint, std::string_view query, std::size_t limit) {
  PreparedRequest prepared{provider_client_config(module_user_agent("wikipedia")), {}};
  prepared.request.url = search_url(endpoint, query, limit);
  prepared.request.headers = {{"Accept", "application/json"}};
  return prepared;
}

// The JSON answer goes through the same bounded reader as pages: a runaway or hostile
// server cannot make this process hold more than the page limit. Its hits carry no
// endpoint; their article links are built on the API's origin.
constexpr PageEngine kEngine{
    .label = kReportName,
    .name = "wikipedia",
    .endpoint = {"wikipedia", "https://en.wikipedia.org/w/api.php"},
    .request = search_request,
    .parse = [](std::string_view body, std::size_t max, std::string_view endpoint) {
      return parse_results(body, max, article_origin(endpoint));
    },
    .result_endpoint = nullptr,
    .empty_is_failure = false,
};

// constinit forces initialization at compile time, so other static initializers can use the
// descriptor whatever their order.
constinit const WebProvider kDescriptor = page_engine_descriptor<kEngine>({.weight = 1.75, .exact_label = true});

}  // namespace discovery::providers::wikipedia
