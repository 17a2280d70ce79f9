/*
 * Turns search results, magnet links, fetched pages and the status snapshot into text for people
 * or into JSON. The text renderers pass the strings they print through text_for_people, which
 * drops control characters, while the JSON builders hand field values over unchanged and leave the
 * layout to pretty_json. For results and status, a function ending in _value builds the JSON
 * document and a matching _json function turns it into a string. OrderedJson keeps keys in
 * insertion order, so the order of the assignments is the order of the output.
 */
#include "cli/render.hpp"

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/text.hpp"

namespace discovery {
namespace {

using OrderedJson = nlohmann::ordered_json;

// A one-line field: trimmed, cleaned, or the fallback when nothing is left.
std::string or_default(std::string_view text, std::string_view fallback) {
  // Cleaning can leave blanks at the ends or nothing at all, hence the second trim: a title of two
  // control bytes around a space becomes " " and then empty, so the fallback is used.
  std::string line = text_for_people(trim(text), true);
  std::string_view trimmed = trim(line);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

// Unlike or_default there is no fallback here, so an empty field still takes up its own indented
// line and the layout of an entry stays the same.
std::string line_for_people(std::string_view text) { return text_for_people(trim(text), true); }

// Each entry is a numbered heading, the URL and the content, followed by a blank line. With
// with_via the bracket gains a third part, as in "1. Title [engine | provider | via]".
std::string render_results_text(const std::vector<SearchResult>& results, bool with_via) {
  if (results.empty()) return "No results found.\n";
  std::string out;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    out += std::to_string(i + 1) + ". " + or_default(r.title, "(untitled)") + " [" + or_default(r.engine, "unknown") +
           " | " + or_default(r.provider, "broker");
    if (with_via) out += " | " + or_default(r.via, "clearnet");
    out += "]\n   ";
    out += line_for_people(r.url);
    out += "\n   ";
    out += line_for_people(r.content);
    out += "\n\n";
  }
  return out;
}

OrderedJson search_result_json(const SearchResult& r) {
  OrderedJson o;
  o["title"] = r.title;
  o["url"] = r.url;
  o["content"] = r.content;
  o["engine"] = r.engine;
  // Title, URL, content and engine are written even when empty; the fields from here on are left
  // out when they hold nothing.
  if (!r.provider.empty()) o["provider"] = r.provider;
  if (!r.source_domain.empty()) o["source_domain"] = r.source_domain;
  // This tests whether a score is present, not its value, so a score of 0 is still written.
  if (r.score) o["score"] = *r.score;
  if (r.endpoint) o["endpoint"] = *r.endpoint;
  if (!r.via.empty()) o["via"] = r.via;
  return o;
}

OrderedJson torrent_result_json(const TorrentSearchResult& r) {
  OrderedJson o;
  o["title"] = r.title;
  o["url"] = r.url;
  o["content"] = r.content;
  o["engine"] = r.engine;
  if (!r.magnet_links.empty()) o["magnet_links"] = r.magnet_links;
  if (!r.provider.empty()) o["provider"] = r.provider;
  if (!r.via.empty()) o["via"] = r.via;
  if (!r.source_url.empty()) o["source_url"] = r.source_url;
  if (r.info_hash) o["info_hash"] = *r.info_hash;
  if (r.size) o["size"] = *r.size;
  if (r.size_bytes) o["size_bytes"] = *r.size_bytes;
  // Zero seeds is a known count and is written; only an unknown count drops the key.
  if (r.seeds) o["seeds"] = *r.seeds;
  if (r.leeches) o["leeches"] = *r.leeches;
  if (r.uploader) o["uploader"] = *r.uploader;
  if (r.category) o["category"] = *r.category;
  return o;
}

// For keys that must stay in the document: a missing value becomes null, where the result builders
// above drop the key instead.
template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

// Works byte by byte on UTF-8. Newline and tab survive, or become one space each with one_line;
// other control bytes vanish, so "a\r\nb" gives "a b" on one line. Of an escape sequence only the
// escape byte goes, and its printable rest stays as plain text.
std::string text_for_people(std::string_view text, bool one_line) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' || byte == '\t') {
      out += one_line ? ' ' : static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7f) {
      continue;
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      // These controls are encoded as 0xc2 followed by 0x80 to 0x9f, so both bytes must be skipped
      // together. A pair such as 0xc2 0xa0, the no-break space, is kept.
      ++i;  // U+0080 to U+009F, the C1 controls
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// Title and URL are forced onto one line, so a newline inside them cannot pass for a further line
// of output.
FetchedPage page_for_people(FetchedPage page) {
  page.title = text_for_people(page.title, true);
  page.url = text_for_people(page.url, true);
  page.piece.text = text_for_people(page.piece.text);
  return page;
}

std::string render_web_results_text(const std::vector<SearchResult>& results) {
  return render_results_text(results, false);
}

std::string render_tor_results_text(const std::vector<SearchResult>& results) {
  return render_results_text(results, true);
}

std::string render_torrent_results_text(const std::vector<TorrentSearchResult>& results) {
  if (results.empty()) return "No torrent results found.\n";
  std::string out;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    out += std::to_string(i + 1) + ". " + or_default(r.title, "(untitled)") + " [" + or_default(r.engine, "unknown") +
           "]\n   ";
    out += line_for_people(r.url);
    out += "\n   ";
    out += line_for_people(r.content);
    out += "\n\n";
    for (const auto& link : r.magnet_links) out += "   magnet: " + text_for_people(link, true) + "\n";
    // The blank line closes the magnet block; without links, the one after the content already
    // separates the entries.
    if (!r.magnet_links.empty()) out += "\n";
  }
  return out;
}

std::string render_magnet_links_text(const std::vector<std::string>& links) {
  if (links.empty()) return "No magnet links found.\n";
  std::string out;
  for (std::size_t i = 0; i < links.size(); ++i) {
    out += std::to_string(i + 1) + ". " + text_for_people(links[i], true) + "\n";
  }
  return out;
}

std::string render_status_text(const SearchStatusSnapshot& s) {
  // An optional port is spelled out as "Some(9050)" or "None".
  std::string port = s.tor.port ? "Some(" + std::to_string(*s.tor.port) + ")" : "None";
  return "Discovery " + line_for_people(s.plugin_version) + " | tor=" + (s.tor.available ? "true" : "false") +
         " port=" + port + " | cache_entries=" + std::to_string(s.magnet_cache.entries) +
         " | providers=" + std::to_string(s.torrent_providers.size()) + "\n";
}

OrderedJson search_results_value(const std::vector<SearchResult>& results) {
  // Starting from an explicit array makes an empty result list print as [] rather than null.
  OrderedJson doc = OrderedJson::array();
  for (const auto& r : results) doc.push_back(search_result_json(r));
  return doc;
}

OrderedJson torrent_results_value(const std::vector<TorrentSearchResult>& results) {
  OrderedJson doc = OrderedJson::array();
  for (const auto& r : results) doc.push_back(torrent_result_json(r));
  return doc;
}

std::string render_search_results_json(const std::vector<SearchResult>& results) {
  return pretty_json(search_results_value(results));
}

std::string render_torrent_results_json(const std::vector<TorrentSearchResult>& results) {
  return pretty_json(torrent_results_value(results));
}

std::string render_magnet_links_json(const std::vector<std::string>& links) {
  // The vector converts directly to an array of strings, so no links gives [], where the text form
  // prints a sentence.
  return pretty_json(OrderedJson(links));
}

std::string render_status_json(const SearchStatusSnapshot& s) { return pretty_json(status_value(s)); }

OrderedJson status_value(const SearchStatusSnapshot& s) {
  OrderedJson doc;
  doc["plugin_version"] = s.plugin_version;
  // A braced list made up of pairs that each begin with a string is read by the library as an
  // object, not as an array of arrays.
  doc["tor"] = OrderedJson{{"available", s.tor.available}, {"port", optional_json(s.tor.port)}, {"mode", s.tor.mode}};
  doc["doh"] = OrderedJson{{"primary", s.doh.primary}, {"fallback", s.doh.fallback}};
  doc["magnet_cache"] = OrderedJson{{"entries", s.magnet_cache.entries}, {"ttl_hours", s.magnet_cache.ttl_hours}};
  // Set before the loop so that the key exists, as an empty array, even when there are no
  // endpoints; the providers below follow the same pattern.
  doc["searxng_endpoints"] = OrderedJson::array();
  for (const auto& e : s.searxng_endpoints) {
    doc["searxng_endpoints"].push_back(OrderedJson{{"url", e.url},
                                                   {"successes", e.successes},
                                                   {"failures", e.failures},
                                                   {"cooldown_until", e.cooldown_until},
                                                   {"last_error", optional_json(e.last_error)}});
  }
  doc["torrent_providers"] = OrderedJson::array();
  for (const auto& p : s.torrent_providers) {
    doc["torrent_providers"].push_back(OrderedJson{{"id", p.id},
                                                   {"name", p.name},
                                                   {"supports_clearnet", p.supports_clearnet},
                                                   {"supports_proxy", p.supports_proxy},
                                                   {"supports_onion", p.supports_onion}});
  }
  return doc;
}

}  // namespace discovery
