/*
 * Builds the address of a YTS list query and turns the JSON answer into mirror-catalogue rows. The
 * two public functions share no state and do no network I/O: parse_yts_results takes the body as
 * an argument, along with the provider, route and address that it copies into each row. Reading is
 * tolerant below the top level, since the two lookup helpers treat a field of the wrong type like
 * a missing one, so a failure is returned only for a body that does not decode.
 */
#include "torrent/yts.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/url.hpp"

namespace discovery {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kContentChars = 700;

// Null for a non-object as well as for an absent key, so lookups can follow one another on any
// shape of JSON. The pointer refers into `object` and is valid only while that document lives.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A null or a number under the key gives the fallback too, but an empty string is kept.
std::string string_or(const Json& object, const char* key, std::string_view fallback) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

}  // namespace

std::string yts_api_url(std::string_view base, std::string_view query, std::size_t max_results) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  url += "/api/v2/list_movies.json?query_term=";
  url += url_encode(query);
  url += "&limit=";
  // The limit stays within 1 to 20: max_results 0 asks for 1, 50 asks for 20.
  url += std::to_string(std::clamp<std::size_t>(max_results, 1, kYtsMaxMovies));
  return url;
}

Result<std::vector<MirrorTorrentResult>> parse_yts_results(std::string_view body, std::string_view provider_id,
                                                           std::string_view mirror_base, std::string_view api_url,
                                                           std::string_view via, std::size_t max_results) {
  Json doc;
  try {
    doc = parse_json(body);
  } catch (const Json::exception& e) {
    return fail("error decoding YTS response: " + describe_json_error(e));
  }
  std::vector<MirrorTorrentResult> results;
  const Json* data = member(doc, "data");
  const Json* movies = data != nullptr ? member(*data, "movies") : nullptr;
  if (movies == nullptr || !movies->is_array()) return results;

  // Unlike the request's limit this has no lower bound, so max_results 0 yields no rows.
  const std::size_t cap = std::min(max_results, kYtsMaxMovies);
  for (const Json& movie : *movies) {
    if (results.size() >= cap) break;
    MirrorTorrentResult result;
    result.title = string_or(movie, "title_long", "YTS result");
    // A "url" that is no address (a garbled host) leads nowhere, as a missing one does.
    result.url = string_or(movie, "url", mirror_base);
    if (!parse_url_or_none(result.url)) result.url = std::string(mirror_base);
    result.content = truncate_text(string_or(movie, "summary", "YTS API result"), kContentChars);
    const Json* torrents = member(movie, "torrents");
    if (torrents != nullptr && torrents->is_array() && !torrents->empty()) {
      // Hash, seeds and size all come from the first torrent listed, so they describe the same
      // release; each is left unset if its type is wrong.
      const Json& first = torrents->front();
      if (const Json* hash = member(first, "hash"); hash != nullptr && hash->is_string()) {
        result.magnet_links.push_back("magnet:?xt=urn:btih:" + hash->get<std::string>());
      }
      // A negative or fractional count is not an unsigned number and leaves the seeds unset.
      if (const Json* seeds = member(first, "seeds"); seeds != nullptr && seeds->is_number_unsigned()) {
        result.seeds = static_cast<std::uint32_t>(seeds->get<std::uint64_t>());
      }
      if (const Json* size = member(first, "size"); size != nullptr && size->is_string()) {
        result.size = size->get<std::string>();
      }
    }
    result.provider = std::string(provider_id);
    result.via = std::string(via);
    result.source_url = std::string(api_url);
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace discovery
