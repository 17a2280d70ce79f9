#pragma once
// What a page says about itself: title, byline, date, site, language, description and
// canonical address, from its meta tags, its JSON-LD and its title and h1 elements. Pure.
#include <string>
#include <string_view>

#include "html/html.hpp"

namespace discovery {

struct PageMetadata {
  std::string title;          // see page_metadata; empty when the page has no title at all
  std::string byline;
  std::string published;      // as the page gives it (ISO 8601 by the sources read), not reformatted
  std::string site_name;
  std::string language;
  std::string description;
  std::string canonical_url;  // absolute
  std::string article_body;   // JSON-LD articleBody of an article, for the extractor's fallback
};

// The title is og:title, else JSON-LD headline, else the first h1 whose text (white space
// collapsed, case folded) stands inside the title element's, else the title element's text
// without a trailing site part after " | ", " - ", " – ", " — ", " · " or " :: " when that
// part is the site name or the host. Links are resolved against `page_url`.
PageMetadata page_metadata(const html::Document& document, std::string_view page_url);

// "By <byline> · <published> · <site name>", absent parts left out; empty when all are.
std::string metadata_line(const PageMetadata& metadata);

}  // namespace discovery
