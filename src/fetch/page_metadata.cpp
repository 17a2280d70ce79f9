/*
 * Builds a page's title, byline, date, site name, language, description, canonical address and
 * article body from its markup, and joins some of them into one display line. One walk over the
 * document gathers the relevant elements; the meta tags are then sorted into candidates by key,
 * and the JSON-LD scripts are parsed until one yields an article. Each output field is filled by
 * offering candidates in order of preference, the first non-empty one staying. The site name has
 * to be settled before the title, because the last title fallback uses it to cut a trailing site
 * part.
 */
#include "fetch/page_metadata.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/url.hpp"

namespace discovery {
namespace {

// Separators between a page's own title and the site's name in a title element.
constexpr std::array<std::string_view, 6> kTitleSeparators = {" | ", " - ", " \u2013 ", " \u2014 ", " \u00b7 ",
                                                               " :: "};
// JSON-LD types whose body is an article.
constexpr std::array<std::string_view, 8> kArticleTypes = {
    "Article", "NewsArticle", "BlogPosting", "ReportageNewsArticle", "AnalysisNewsArticle",
    "OpinionNewsArticle", "TechArticle", "ScholarlyArticle"};
// JSON-LD read from a page is a small record; a page that ships megabytes of it is not
// worth parsing for a byline.
constexpr std::size_t kMaxJsonLd = 2'000'000;

std::string clean(std::string_view text) { return collapse_whitespace(trim(text)); }

// The first non-empty of the candidates.
void first_of(std::string& slot, std::string_view value) {
  // A filled slot is never overwritten, so the order of calls is the order of preference. The test
  // is on the cleaned value: a candidate of white space alone leaves the slot empty for the next
  // one.
  if (slot.empty()) slot = clean(value);
}

// JSON-LD allows a type to be one string or a list of them; one article type in the list is
// enough. Names are compared exactly, case included.
bool is_article_type(const nlohmann::json& type) {
  const auto matches = [](const nlohmann::json& one) {
    if (!one.is_string()) return false;
    const auto& name = one.get_ref<const std::string&>();
    for (const auto article : kArticleTypes) {
      if (name == article) return true;
    }
    return false;
  };
  if (type.is_array()) {
    for (const auto& one : type) {
      if (matches(one)) return true;
    }
    return false;
  }
  return matches(type);
}

// The type is tested first because get<std::string>() throws on a number, object or null; those
// count as absent here.
std::string json_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return {};
}

// A name from a person or organisation, a list of them, or a plain string.
std::string json_name(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    if (const auto name = value.find("name"); name != value.end()) return json_text(*name);
    return {};
  }
  if (value.is_array()) {
    std::string names;
    // Entries are read recursively, so a list may mix forms: [{"name": "Ann"}, "Bob", {}] gives
    // "Ann, Bob", the nameless entry leaving no stray comma.
    for (const auto& one : value) {
      const std::string name = clean(json_name(one));
      if (name.empty()) continue;
      if (!names.empty()) names += ", ";
      names += name;
    }
    return names;
  }
  return {};
}

// `found` is kept apart from the strings because an article may lack any of them and must still
// end the search.
struct JsonLdArticle {
  std::string headline, author, published, publisher, description, body;
  bool found = false;
};

// Searches depth first and keeps the first article met. Each array or "@graph" step adds one to
// the depth, so an article in a graph list inside a top-level array sits at depth 3; values deeper
// than 4 are ignored, which also bounds the recursion.
void read_json_ld(const nlohmann::json& value, JsonLdArticle& out, int depth) {
  if (depth > 4 || out.found) return;
  if (value.is_array()) {
    for (const auto& one : value) read_json_ld(one, out, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  // The graph is searched before the object's own type, so an article inside it wins over the
  // object that wraps it.
  if (const auto graph = value.find("@graph"); graph != value.end()) read_json_ld(*graph, out, depth + 1);
  if (out.found) return;
  const auto type = value.find("@type");
  if (type == value.end() || !is_article_type(*type)) return;
  out.found = true;
  // A missing key becomes a JSON null, which json_text and json_name both turn into an empty
  // string, so no field needs its own check.
  const auto get = [&](const char* key) {
    const auto found = value.find(key);
    return found == value.end() ? nlohmann::json() : *found;
  };
  out.headline = json_text(get("headline"));
  out.author = json_name(get("author"));
  out.published = json_text(get("datePublished"));
  out.publisher = json_name(get("publisher"));
  out.description = json_text(get("description"));
  out.body = json_text(get("articleBody"));
}

// The tail after the last separator when it names the site, else the whole title.
std::string without_site(const std::string& title, std::string_view site_name, std::string_view host) {
  std::size_t cut = std::string::npos;
  std::size_t separator = 0;
  // Finds the rightmost separator of any kind, so only the last part of the title is a candidate
  // for removal. A separator at position 0 is passed over, since cutting there would leave no
  // title.
  for (const auto sep : kTitleSeparators) {
    const std::size_t at = title.rfind(sep);
    if (at != std::string::npos && at > 0 && (cut == std::string::npos || at > cut)) {
      cut = at;
      separator = sep.size();
    }
  }
  if (cut == std::string::npos) return title;
  const std::string tail = to_lower_unicode(trim(std::string_view(title).substr(cut + separator)));
  std::string bare_host = to_lower_ascii(host);
  if (bare_host.starts_with("www.")) bare_host.erase(0, 4);
  // Dropping spaces, dots, hyphens and underscores lets spellings of one name match: "Daily Star",
  // "daily-star" and "dailystar" compare equal once lower-cased.
  const auto squeeze = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c != ' ' && c != '.' && c != '-' && c != '_') out += c;
    }
    return out;
  };
  const std::string tail_squeezed = squeeze(tail);
  const std::string site = squeeze(to_lower_unicode(site_name));
  const std::string host_name = squeeze(bare_host.substr(0, bare_host.rfind('.')));
  const bool names_site = (!site.empty() && tail_squeezed == site) || tail == bare_host ||
                          (!host_name.empty() && tail_squeezed == host_name) || squeeze(bare_host) == tail_squeezed;
  // With site name "The Daily Star", "Budget vote - The Daily Star" is cut at byte 11 and gives
  // "Budget vote". A tail that matches neither site nor host is taken as part of the title, which
  // is returned whole.
  return names_site ? std::string(trim(std::string_view(title).substr(0, cut))) : title;
}

// The elements the metadata is read from, gathered in one walk: a selector query per kind
// would walk the whole page five times.
class MetadataElements final : public html::NodeVisitor {
 public:
  std::vector<html::Element> metas, scripts, h1s;
  // Only the first of each in document order is kept.
  std::optional<html::Element> canonical, title;

  bool enter(const html::Element& element) override {
    switch (kind_of(element)) {
      case Kind::meta:
        metas.push_back(element);
        break;
      case Kind::script:
        if (equals_ignore_ascii_case(trim_ascii(element.attr_view("type").value_or("")), "application/ld+json")) {
          scripts.push_back(element);
        }
        // The script's content is read later through text(), so the walk needs nothing from inside
        // it; the same holds for title and h1.
        return false;
      case Kind::link:
        if (!canonical && equals_ignore_ascii_case(trim_ascii(element.attr_view("rel").value_or("")), "canonical")) {
          canonical = element;
        }
        break;
      case Kind::title:
        if (!title) title = element;
        return false;
      case Kind::h1:
        h1s.push_back(element);
        return false;
      case Kind::other:
        break;
    }
    return true;
  }
  void leave(const html::Element&) override {}
  void text(std::string_view, std::uint32_t) override {}
  [[nodiscard]] bool reads_text() const override { return false; }

 private:
  // `unknown` has to stay first: its value 0 is what the value-initialised cache below starts
  // with, meaning "not looked up yet".
  enum class Kind : std::uint8_t { unknown, other, meta, script, link, title, h1 };
  static Kind kind_of_name(std::string_view name) {
    if (name == "meta") return Kind::meta;
    if (name == "script") return Kind::script;
    if (name == "link") return Kind::link;
    if (name == "title") return Kind::title;
    if (name == "h1") return Kind::h1;
    return Kind::other;
  }
  // Remembers the kind per tag number, so names are compared once per known tag rather than once
  // per element. Numbers beyond the table are compared by name each time.
  Kind kind_of(const html::Element& element) {
    const std::uint32_t number = element.tag_number();
    if (number >= known_.size()) return kind_of_name(element.tag_name());
    if (known_[number] == Kind::unknown) known_[number] = kind_of_name(element.tag_name());
    return known_[number];
  }
  std::array<Kind, html::Element::kKnownTagNumbers> known_{};
};

}  // namespace

PageMetadata page_metadata(const html::Document& document, std::string_view page_url) {
  PageMetadata out;
  // Stays empty when the address does not parse; links are then resolved without a base and the
  // host counts as empty.
  const auto page = parse_url_or_none(page_url);
  std::string og_title, og_site, og_description, og_url, meta_author, meta_article_author, meta_published,
      meta_description;
  // Everything the metadata reads, found in one walk over the page.
  MetadataElements found;
  if (const auto root = document.root()) root->visit(found);
  auto& metas = found.metas;
  auto& scripts = found.scripts;
  auto& h1s = found.h1s;
  auto& canonical = found.canonical;
  auto& title_element = found.title;
  for (const auto& meta : metas) {
    const auto content = meta.attr_view("content");
    if (!content) continue;
    std::string key;
    // Only the first attribute present decides the key, in the order property, name, itemprop. A
    // tag with an unrecognised property is not tried again by its name.
    if (auto property = meta.attr_view("property")) {
      key = to_lower_ascii(trim_ascii(*property));
    } else if (auto name = meta.attr_view("name")) {
      key = to_lower_ascii(trim_ascii(*name));
    } else if (auto itemprop = meta.attr_view("itemprop")) {
      key = to_lower_ascii(trim_ascii(*itemprop));
    } else {
      continue;
    }
    // Keys were lower-cased above, so these literals must be lower case too, as in
    // "datepublished". For repeated tags the first non-empty content wins.
    if (key == "og:title") first_of(og_title, *content);
    else if (key == "og:site_name") first_of(og_site, *content);
    else if (key == "og:description") first_of(og_description, *content);
    else if (key == "og:url") first_of(og_url, *content);
    else if (key == "author" || key == "dc.creator" || key == "sailthru.author") first_of(meta_author, *content);
    else if (key == "article:author") first_of(meta_article_author, *content);
    else if (key == "article:published_time" || key == "datepublished") first_of(meta_published, *content);
    else if (key == "description") first_of(meta_description, *content);
  }

  JsonLdArticle ld;
  for (const auto& script : scripts) {
    const std::string text = script.text();
    if (text.size() > kMaxJsonLd) continue;
    try {
      read_json_ld(parse_json(text), ld, 0);
    } catch (const nlohmann::json::exception&) {
      continue;  // a broken block says nothing; the next may
    }
    // Scripts after the first one holding an article are not parsed.
    if (ld.found) break;
  }

  // An author given as an address (a profile page) is no byline.
  if (meta_article_author.starts_with("http://") || meta_article_author.starts_with("https://")) {
    meta_article_author.clear();
  }
  // The byline prefers JSON-LD to the meta tags, while the date below prefers the meta tag.
  first_of(out.byline, ld.author);
  first_of(out.byline, meta_author);
  first_of(out.byline, meta_article_author);
  // The line says "By" itself.
  if (starts_with_ignore_ascii_case(out.byline, "by ")) out.byline = std::string(trim(std::string_view(out.byline).substr(3)));
  first_of(out.published, meta_published);
  first_of(out.published, ld.published);
  // A site "name" that is the site's address names nothing the Title and URL lines do not.
  const auto address = [](std::string_view name) {
    name = trim(name);
    return starts_with_ignore_ascii_case(name, "http://") || starts_with_ignore_ascii_case(name, "https://");
  };
  if (!address(og_site)) first_of(out.site_name, og_site);
  if (!address(ld.publisher)) first_of(out.site_name, ld.publisher);
  first_of(out.description, og_description);
  first_of(out.description, meta_description);
  first_of(out.description, ld.description);
  // Moved as it stands, without the white space collapsing the other fields get: text_markdown
  // makes each line a paragraph, so the line breaks matter.
  out.article_body = std::move(ld.body);

  if (const auto root = document.root()) {
    if (const auto lang = root->attr_view("lang")) out.language = std::string(trim_ascii(*lang));
  }
  if (canonical) {
    if (const auto href = canonical->attr_view("href")) {
      if (auto url = parse_url_or_none(trim_ascii(*href), page ? &*page : nullptr)) out.canonical_url = url->href();
    }
  }
  // og:url steps in both when there is no canonical link and when its href is missing or does not
  // resolve.
  if (out.canonical_url.empty() && !og_url.empty()) {
    if (auto url = parse_url_or_none(og_url, page ? &*page : nullptr)) out.canonical_url = url->href();
  }

  first_of(out.title, og_title);
  first_of(out.title, ld.headline);
  if (out.title.empty()) {
    std::string title;
    if (title_element) title = clean(title_element->text());
    if (!title.empty()) {
      // Folded once here, as every h1 is compared with it.
      const std::string folded_title = to_lower_unicode(title);
      for (const auto& h1 : h1s) {
        const std::string heading = clean(h1.text());
        if (!heading.empty() && folded_title.find(to_lower_unicode(heading)) != std::string::npos) {
          // The heading's own spelling is kept: title "Budget vote | Star" with h1 "Budget Vote"
          // gives "Budget Vote".
          out.title = heading;
          break;
        }
      }
      if (out.title.empty()) {
        const std::string host = page && page->host ? *page->host : std::string();
        out.title = without_site(title, out.site_name, host);
      }
    }
  }
  return out;
}

std::string metadata_line(const PageMetadata& metadata) {
  std::string line;
  const auto add = [&](std::string_view part) {
    if (part.empty()) return;
    if (!line.empty()) line += " \u00b7 ";
    line += part;
  };
  // Tested here as well as in `add`, because with "By " in front the part would never be empty. A
  // full line reads "By Ann · 2024-05-01 · Daily Star".
  if (!metadata.byline.empty()) add("By " + metadata.byline);
  add(metadata.published);
  add(metadata.site_name);
  return line;
}

}  // namespace discovery
