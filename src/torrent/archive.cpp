/*
 * Searches the Archive in two separable halves: one builds the request, the other turns the JSON
 * body into results, and neither touches the network. The function at the end joins them with a
 * single bounded fetch between. Every failure, from the fetch, the shape of the JSON or an empty
 * result list, comes back as an error value.
 */
#include "torrent/archive.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "net/http.hpp"

namespace discovery {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kContentChars = 700;

Error decoding_error(const std::string& detail) {
  return Error("Archive provider returned invalid JSON: " + detail);
}

}  // namespace

std::string archive_search_url(std::string_view base_url, std::string_view query, std::size_t max_results) {
  std::string url(base_url);
  url += "/advancedsearch.php?q=";
  url += url_encode(query);
  url += "&fl[]=identifier,title,description&rows=";
  // The row count stays within what one page may ask for: 0 becomes 1, and 100 becomes 40.
  url += std::to_string(std::clamp<std::size_t>(max_results, 1, kArchiveMaxRows));
  url += "&page=1&output=json";
  return url;
}

// A null pointer stands for a field the item does not have. Array items that are not strings are
// skipped, so ["a", 5, "b"] gives "a b".
std::string archive_description_to_string(const Json* description) {
  if (description == nullptr) return {};
  if (description->is_string()) return description->get<std::string>();
  if (!description->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& item : *description) {
    if (item.is_string()) parts.push_back(item.get<std::string>());
  }
  return join(parts, " ");
}

Result<std::vector<TorrentSearchResult>> parse_archive_results(std::string_view body, std::string_view base_url,
                                                               std::string_view search_url,
                                                               std::size_t max_results) {
  Json doc;
  try {
    doc = parse_json(body);
  } catch (const Json::exception& e) {
    return std::unexpected(decoding_error(describe_json_error(e)));
  }
  if (!doc.is_object()) return std::unexpected(decoding_error("expected a JSON object"));
  // Stands in when "response" or "docs" is absent, so such a body ends as "no results" and not as
  // invalid JSON. It has to live as long as the pointer below, which may keep pointing at it.
  const Json empty_array = Json::array();
  const Json* docs = &empty_array;
  if (const auto response = doc.find("response"); response != doc.end()) {
    if (!response->is_object()) return std::unexpected(decoding_error("\"response\" is not an object"));
    if (const auto found = response->find("docs"); found != response->end()) {
      if (!found->is_array()) return std::unexpected(decoding_error("\"docs\" is not an array"));
      docs = &*found;
    }
  }
  // The whole body is checked before anything is taken, as a typed reader would.
  for (const auto& item : *docs) {
    if (!item.is_object()) return std::unexpected(decoding_error("a document is not an object"));
    // An absent identifier passes here and only costs that item later, but a null one fails the
    // whole body. A null title is accepted, since a replacement is made for it.
    if (const auto id = item.find("identifier"); id != item.end() && !id->is_string()) {
      return std::unexpected(decoding_error("\"identifier\" is not a string"));
    }
    if (const auto title = item.find("title"); title != item.end() && !title->is_string() && !title->is_null()) {
      return std::unexpected(decoding_error("\"title\" is not a string"));
    }
  }

  const std::string host = source_domain(base_url);
  // The cap counts items looked at, not results kept: with max_results 2 and a first item without
  // an identifier, at most one result comes back. With max_results 0 nothing is looked at and the
  // call fails as empty, although the URL asked for one row.
  const std::size_t cap = std::min(max_results, kArchiveMaxRows);
  std::vector<TorrentSearchResult> results;
  for (std::size_t i = 0; i < docs->size() && i < cap; ++i) {
    const Json& item = (*docs)[i];
    const auto id_member = item.find("identifier");
    // The type check above guarantees a string here, so get cannot throw.
    const std::string identifier = id_member != item.end() ? id_member->get<std::string>() : std::string();
    // Trimming serves only this blank test; the identifier goes into the title and URL as
    // received.
    if (trim(identifier).empty()) continue;

    TorrentSearchResult result;
    const auto title = item.find("title");
    result.title = title != item.end() && title->is_string() ? title->get<std::string>()
                                                             : host + " item " + identifier;
    result.url = std::string(base_url) + "/details/" + identifier;
    const auto description = item.find("description");
    std::string content =
        truncate_text(archive_description_to_string(description != item.end() ? &*description : nullptr),
                      kContentChars);
    result.content = content.empty() ? "Result from " + host : std::move(content);
    result.engine = "archive-search";
    result.provider = "archive";
    result.via = "clearnet";
    result.source_url = std::string(search_url);
    results.push_back(std::move(result));
  }
  // A successful result therefore holds at least one item.
  if (results.empty()) return fail("Archive provider returned no results");
  return results;
}

net::PreparedRequest archive_request(std::string_view base_url, std::string_view query, std::size_t max_results) {
  net::PreparedRequest prepared;
  prepared.client.user_agent = module_user_agent("archive");
  prepared.request.url = archive_search_url(base_url, query, max_results);
  return prepared;
}

Result<std::vector<TorrentSearchResult>> archive_torrent_search(std::string_view base_url, std::string_view query,
                                                                std::size_t max_results,
                                                                const net::CancelToken& cancel) {
  net::PreparedRequest prepared = archive_request(base_url, query, max_results);
  // The URL is copied before the request is moved into the fetch, because the parser needs it as
  // each result's source.
  const std::string url = prepared.request.url;
  // A JSON answer is bounded like any page, so a runaway body cannot take the memory.
  auto body = net::fetch_prepared(std::move(prepared), cancel, "Archive provider failed");
  if (!body) return std::unexpected(body.error());
  return parse_archive_results(*body, base_url, url, max_results);
}

}  // namespace discovery
