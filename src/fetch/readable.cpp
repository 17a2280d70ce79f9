#include "fetch/readable.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/text.hpp"
#include "fetch/page_reading.hpp"
#include "fetch/page_text.hpp"
#include "fetch/text_scan.hpp"

namespace discovery {
namespace {

// --- The table of element roles ----------------------------------------------------------

enum class Role : std::uint8_t {
  inline_,    // text flows through it: span, a, b, unknown elements
  block,      // a block of its own: its direct text is a paragraph
  never,      // holds nothing a reader reads: scripts, styles, embedded objects, controls
  furniture,  // the page's furniture by its tag: navigation, asides, footers
  header,     // furniture outside the content (the site's header), part of it inside
  heading,    // h1–h6: read, but not a paragraph that scores its container
};

struct TagRole {
  std::string_view name;
  Role role;
  // What the tag says of a container before its paragraphs are counted: divisions and
  // sections usually hold text, lists and forms usually navigation or controls.
  float base;
};

// Sorted by name for the binary search below.
constexpr std::array<TagRole, 71> kTagRoles = {{
    {"a", Role::inline_, 0},           {"address", Role::block, -3},      {"article", Role::block, 8},
    {"aside", Role::furniture, 0},     {"audio", Role::never, 0},         {"blockquote", Role::block, 3},
    {"body", Role::block, 0},          {"br", Role::inline_, 0},          {"button", Role::never, 0},
    {"canvas", Role::never, 0},        {"caption", Role::block, 0},       {"center", Role::block, 0},
    {"dd", Role::block, -3},           {"details", Role::block, 0},       {"dialog", Role::furniture, 0},
    {"div", Role::block, 5},           {"dl", Role::block, -3},           {"dt", Role::block, -3},
    {"embed", Role::never, 0},         {"fieldset", Role::block, -3},     {"figcaption", Role::block, 0},
    {"figure", Role::block, 0},        {"footer", Role::furniture, 0},    {"form", Role::block, -3},
    {"h1", Role::heading, -5},         {"h2", Role::heading, -5},         {"h3", Role::heading, -5},
    {"h4", Role::heading, -5},         {"h5", Role::heading, -5},         {"h6", Role::heading, -5},
    {"head", Role::never, 0},          {"header", Role::header, 0},       {"hgroup", Role::block, 0},
    {"hr", Role::block, 0},            {"html", Role::block, 0},          {"iframe", Role::never, 0},
    {"img", Role::inline_, 0},         {"input", Role::never, 0},         {"legend", Role::block, 0},
    {"li", Role::block, -3},           {"link", Role::never, 0},          {"main", Role::block, 8},
    {"map", Role::never, 0},           {"math", Role::inline_, 0},        {"menu", Role::furniture, 0},
    {"meta", Role::never, 0},          {"nav", Role::furniture, 0},       {"noscript", Role::never, 0},
    {"object", Role::never, 0},        {"ol", Role::block, -3},           {"optgroup", Role::never, 0},
    {"option", Role::never, 0},        {"p", Role::block, 0},             {"picture", Role::inline_, 0},
    {"pre", Role::block, 3},           {"script", Role::never, 0},        {"section", Role::block, 3},
    {"select", Role::never, 0},        {"style", Role::never, 0},         {"summary", Role::block, 0},
    {"svg", Role::never, 0},           {"table", Role::block, 0},         {"tbody", Role::block, 0},
    {"td", Role::block, 3},            {"template", Role::never, 0},      {"textarea", Role::never, 0},
    {"tfoot", Role::block, 0},         {"th", Role::block, -5},           {"thead", Role::block, 0},
    {"tr", Role::block, 0},            {"ul", Role::block, -3},
}};
static_assert(kTagRoles.size() <= UINT8_MAX);  // a box names its entry in one byte
static_assert(std::is_sorted(kTagRoles.begin(), kTagRoles.end(),
                             [](const TagRole& a, const TagRole& b) { return a.name < b.name; }));

constexpr TagRole kUnknownTag{"", Role::inline_, 0};

const TagRole& role_of(std::string_view name) {
  const auto found = std::lower_bound(kTagRoles.begin(), kTagRoles.end(), name,
                                      [](const TagRole& e, std::string_view n) { return e.name < n; });
  if (found != kTagRoles.end() && found->name == name) return *found;
  return kUnknownTag;
}

// ARIA roles of the page's furniture: a landmark that is not the main content, or a
// window over it.
constexpr std::array<std::string_view, 9> kFurnitureRoles = {
    "navigation", "banner", "contentinfo", "complementary", "search", "dialog", "alert", "alertdialog", "menubar"};

// Words of class and id names. A name is cut into words at every character that is not a
// letter or digit ("post-comments" is "post" and "comments"), lower-cased. A rule word
// matches the same word, its plural, or, when it has six letters or more, any word that
// starts with it ("comment" matches "commentlist"): shorter words start too many others
// ("share" starts "shared", "menu" is short for more than menus).
// Furniture: what no reader of the article reads ("legends": a gallery's captions, shown
// one at a time over its pictures, not read with the article).
constexpr std::array<std::string_view, 57> kFurnitureWords = {
    "ad",         "advert",     "agegate",    "banner",    "breadcrumb", "combx",     "comment",
    "community",  "consent",    "cookie",     "disqus",    "dropdown",   "footer",    "gdpr",
    "hidden",     "login",      "masthead",   "menu",      "menubar",    "modal",     "navbar",
    "navigation", "newsletter", "outbrain",   "pager",     "pagination", "popular",   "popup",
    "promo",      "promoted",   "promotion",  "recommend", "related",    "remark",    "replies",
    "reply",      "rss",        "share",      "sharebar",  "sharing",    "shoutbox",  "sidebar",
    "signup",     "skyscraper", "social",     "sponsor",   "subscribe",  "taboola",   "toolbar",
    "trending",   "tweet",      "sitemap",    "skip",      "sharethis",  "legends",   "flyout",
    "supplemental",
};
// Content: a furniture word beside one of these is the content's own part ("post-footer"
// may hold the end of the post; "article-share" does not, but is rare enough).
constexpr std::array<std::string_view, 10> kContentWords = {
    "article", "body", "content", "entry", "hentry", "main", "page", "post", "story", "text"};
// Names that weigh a container for or against being the content when it is scored.
constexpr std::array<std::string_view, 13> kPositiveWords = {
    "article", "body", "content", "entry", "hentry", "main", "page", "post", "story", "text", "blog", "prose",
    "column"};
// "widget" among them: blog engines call their posts' box a widget too.
constexpr std::array<std::string_view, 12> kNegativeWords = {
    "byline", "foot", "footnote", "meta", "masthead", "outbrain", "promo", "scroll", "shop", "tag",
    "author", "widget"};

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Content words match less: "posts" and "articles" name lists of other posts (related
// posts, recent articles), so a plural is not the word, and only the long words start others
// ("contentarea", "articlebody").
template <std::size_t N>
bool content_word(std::string_view word, const std::array<std::string_view, N>& rules) {
  for (const auto rule : rules) {
    if (word.size() < rule.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < rule.size() && same; ++i) same = ascii_lower(word[i]) == rule[i];
    if (!same) continue;
    const std::size_t rest = word.size() - rule.size();
    if (rest == 0 || (rule.size() >= 6 && !(rest == 1 && ascii_lower(word.back()) == 's'))) return true;
  }
  return false;
}

template <std::size_t N>
bool word_starts_with_any(std::string_view word, const std::array<std::string_view, N>& rules) {
  for (const auto rule : rules) {
    if (word.size() < rule.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < rule.size() && same; ++i) same = ascii_lower(word[i]) == rule[i];
    if (!same) continue;
    const std::size_t rest = word.size() - rule.size();
    if (rest == 0 || rule.size() >= 6 || (rest == 1 && ascii_lower(word.back()) == 's')) return true;
  }
  return false;
}

// What the class and id of an element say.
struct NameWords {
  bool furniture = false;
  bool content = false;
  int weight = 0;  // +25 for content words, -25 for furniture words, as a scoring weight
};

// A name of this many words or more is a slug of a heading ("sharing-with-a-single-developer",
// as documentation tools write ids) or a layout's description, not a part's name.
// One-letter words are not counted: they are namespaces of a style system ("c-share-bar-top",
// "o-", "u-"), not words of a heading.
constexpr std::size_t kSlugWords = 4;

NameWords name_words(std::string_view names) {
  NameWords out;
  bool positive = false;
  bool negative = false;
  // Names are separated by white space (a class list); words inside a name by anything
  // else that is not a letter or digit.
  const auto each_word = [](std::string_view name, auto&& visit) {
    std::size_t i = 0;
    while (i < name.size()) {
      while (i < name.size() && !ascii_alnum(name[i])) ++i;
      const std::size_t start = i;
      while (i < name.size() && ascii_alnum(name[i])) ++i;
      if (i > start) visit(name.substr(start, i - start));
    }
  };
  std::size_t at = 0;
  while (at < names.size()) {
    while (at < names.size() && is_space(names[at])) ++at;
    const std::size_t start = at;
    while (at < names.size() && !is_space(names[at])) ++at;
    const std::string_view name = names.substr(start, at - start);
    std::size_t count = 0;
    each_word(name, [&](std::string_view word) { count += word.size() > 1 ? 1 : 0; });
    const bool slug = count >= kSlugWords;
    each_word(name, [&](std::string_view word) {
      const bool furniture = !slug && word_starts_with_any(word, kFurnitureWords);
      if (furniture) out.furniture = true;
      if (content_word(word, kContentWords)) out.content = true;
      if (content_word(word, kPositiveWords)) positive = true;
      if (furniture || word_starts_with_any(word, kNegativeWords)) negative = true;
    });
  }
  out.weight = (positive ? 25 : 0) - (negative ? 25 : 0);
  return out;
}

// Inline style that hides the element.
bool style_hides(std::string_view style) {
  std::string compact;
  compact.reserve(style.size());
  for (char c : style) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += ascii_lower(c);
  }
  return compact.find("display:none") != std::string::npos || compact.find("visibility:hidden") != std::string::npos;
}

// An alt text that is a slug ("0226-london-hotel-swipe-02", "coffee-cup-art"), words run
// together by dashes or underscores as publishing tools name uploads, is the image's file
// name without its extension: it says nothing of the image, and a reader sees no such words.
bool alt_is_slug(std::string_view alt) {
  alt = trim_ascii(alt);
  std::size_t parts = 0;
  std::size_t i = 0;
  while (i < alt.size()) {
    const std::size_t start = i;
    while (i < alt.size() && ascii_alnum(alt[i])) ++i;
    if (i == start) return false;  // an empty part, or a character no slug has
    ++parts;
    if (i == alt.size()) break;
    if (alt[i] != '-' && alt[i] != '_') return false;
    if (++i == alt.size()) return false;
  }
  return parts >= 3;
}

// A heading that says what follows is the readers' part ("12 Comments", "Leave a Reply",
// "3 Responses to …", "Related posts"): the sections that follow it are the page's, not
// the article's.
constexpr std::array<std::string_view, 12> kFurnitureHeadings = {
    "comment", "comments", "leave a comment", "leave a reply", "reply", "replies", "responses", "discussion",
    "trackbacks", "related posts", "related articles", "related stories"};
// A heading of more nodes than this is no title of a section.
constexpr std::uint32_t kShortHeadingNodes = 16;

bool heading_opens_furniture(std::string_view text) {
  std::string words;
  for (char c : text) {
    const char l = ascii_lower(c);
    if (l >= 'a' && l <= 'z') {
      words += l;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  for (const auto heading : kFurnitureHeadings) {
    if (words == heading) return true;
    // "3 Responses to "The title"": the counted form, followed by what they answer.
    if (words.size() > heading.size() && words.starts_with(heading) && words[heading.size()] == ' ' &&
        std::string_view(words).substr(heading.size()).starts_with(" to ")) {
      return true;
    }
  }
  return false;
}

// --- The walk: prune, measure, score -------------------------------------------------------

// What a list item's prose scores of a paragraph's: lists of teasers and galleries' captions
// are prose too, but seldom the article.
constexpr float kItemShare = 0.5F;
// Paragraphs shorter than this are captions, labels or buttons, not prose.
constexpr std::uint32_t kParagraphMinimum = 25;
// How far up a paragraph's score is passed: its container's container is often the
// article, and the containers above it share less.
constexpr int kScoreLevels = 5;
// Bytes of text a container holds before a furniture heading for that heading to close it:
// one at its top names a box, not the end of an article.
constexpr std::uint32_t kSectionEndAfter = 200;

// Counts of what a block holds, saturating: they are compared, never summed into text.
class Count {
 public:
  Count& operator+=(Count other) {
    value_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(UINT16_MAX, std::uint32_t{value_} + other.value_));
    return *this;
  }
  Count& operator++() { return *this += Count(1); }
  operator std::uint32_t() const { return value_; }  // NOLINT: read as a number
  Count() = default;

 private:
  explicit Count(std::uint16_t value) : value_(value) {}
  std::uint16_t value_ = 0;
};

// One block element of the page as the phases see it. Kept small: a page of 200,000 list
// items is 200,000 boxes. The element itself is found again by its position for the few
// boxes that are read out.
struct Box {
  std::uint32_t position = 0;  // the element's place in document order
  std::uint32_t class_hash = 0;  // of its class attribute, to find siblings of the same kind
  std::int32_t parent = -1;
  std::int32_t end = 0;  // index past the last box of its subtree
  float score = 0;
  std::uint32_t text = 0;    // readable bytes below it, white space runs counted as one
  std::uint32_t links = 0;   // of which inside links
  std::uint32_t commas = 0;
  Count paragraphs, images, items, inputs, headings;
  std::uint8_t tag = 0;  // its entry in kTagRoles
  std::int8_t weight = 0;
  Role role = Role::inline_;
  bool is_p : 1 = false;
  bool is_list : 1 = false;   // ul, ol, dl
  bool is_table : 1 = false;
  bool is_figure : 1 = false;
  bool scored : 1 = false;    // received a paragraph's score
  bool ends_sentence : 1 = false;
  bool in_pre : 1 = false;
  bool landmark : 1 = false;  // article, main, [role=main]: the page says its content is here
  bool is_item : 1 = false;
  bool section_ended : 1 = false;  // a furniture heading closed it: what follows is not read
};

// What an open block has of its own, outside its nested blocks: its paragraph.
struct OwnText {
  std::uint32_t text = 0, links = 0, commas = 0;
};

class Walker final : public html::NodeVisitor {
 public:
  // `layout`, by node position: elements whose names are not read as furniture.
  Walker(std::uint32_t nodes, bool prune_names, const std::vector<bool>* layout = nullptr)
      : skipped_(nodes, false), layout_(layout), prune_names_(prune_names) {
    // At most one box per node: reserved once, so the table is written once and never
    // copied as it grows (pages are only touched where boxes are written).
    boxes.reserve(nodes);
  }

  std::vector<Box> boxes;
  std::int32_t body = -1;

  bool enter(const html::Element& element) override {
    const TagRole& tag = tag_role(element);
    const std::int32_t parent = current_box();
    const Attributes attributes = attributes_of(element);
    const std::string_view name = tag.name;
    if (parent >= 0 && boxes[static_cast<std::size_t>(parent)].section_ended) {
      mark_skipped(element);
      open_.push_back(Open::pruned);
      return false;
    }
    if (prunes(element, tag, attributes)) {
      // A heading named as furniture ("comments", "related-title") after the container's
      // text opens that section, whose blocks follow it as its siblings, not inside it (a
      // blog's comments as flat paragraphs after the post): the container ends there.
      if (tag.role == Role::heading && pruned_by_name_ && parent >= 0 &&
          boxes[static_cast<std::size_t>(parent)].text >= kSectionEndAfter) {
        boxes[static_cast<std::size_t>(parent)].section_ended = true;
      }
      // A form control still says what its container is. A button does not: articles
      // carry buttons of their own (a gallery's, a demo's, a tab's).
      if (parent >= 0 && (name == "input" || name == "select" || name == "textarea")) {
        ++boxes[static_cast<std::size_t>(parent)].inputs;
      }
      mark_skipped(element);
      open_.push_back(Open::pruned);
      return false;
    }
    if (tag.role == Role::inline_) {
      // Inline elements have no box of their own: their text is their block's.
      if (parent >= 0 && (name == "img" || name == "picture")) ++boxes[static_cast<std::size_t>(parent)].images;
      if (name == "img" && attributes.alt && alt_is_slug(*attributes.alt)) mark_skipped(element);
      if (name == "a") {
        // A jump inside the page (a footnote, a citation, a table of contents) is part of
        // the text it sits in more than a way out of it: it counts for less.
        const bool in_page = attributes.href && attributes.href->starts_with('#');
        ++(in_page ? in_page_links_open_ : links_open_);
        open_.push_back(in_page ? Open::in_page_link : Open::link);
      } else {
        open_.push_back(Open::inline_);
      }
      return true;
    }
    if (tag.role == Role::heading && parent >= 0 && boxes[static_cast<std::size_t>(parent)].text >= kSectionEndAfter &&
        element.subtree_end() - element.position() <= kShortHeadingNodes && heading_opens_furniture(element.text())) {
      boxes[static_cast<std::size_t>(parent)].section_ended = true;
      mark_skipped(element);
      open_.push_back(Open::pruned);
      return false;
    }
    const auto index = static_cast<std::int32_t>(boxes.size());
    Box& box = boxes.emplace_back();
    box.tag = static_cast<std::uint8_t>(&tag - kTagRoles.data());
    box.position = element.position();
    if (attributes.cls) box.class_hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(*attributes.cls));
    box.parent = parent;
    box.role = tag.role;
    box.is_p = name == "p";
    box.is_list = name == "ul" || name == "ol" || name == "dl";
    box.is_table = name == "table";
    box.is_figure = name == "figure";
    box.is_item = name == "li";
    box.in_pre = name == "pre" || (parent >= 0 && boxes[static_cast<std::size_t>(parent)].in_pre);
    box.weight = static_cast<std::int8_t>(weight_);
    if (name == "body" && body < 0) body = index;
    box.landmark = name == "article" || name == "main" || role_is_main_;
    if (box.landmark) ++main_depth_;
    open_.push_back(Open::box);
    box_stack_.push_back(index);
    own_.emplace_back();
    return true;
  }

  void leave(const html::Element&) override {
    const Open kind = open_.back();
    open_.pop_back();
    if (kind == Open::link) --links_open_;
    if (kind == Open::in_page_link) --in_page_links_open_;
    if (kind != Open::box) return;
    const std::int32_t index = box_stack_.back();
    box_stack_.pop_back();
    Box& box = boxes[static_cast<std::size_t>(index)];
    box.end = static_cast<std::int32_t>(boxes.size());
    if (box.landmark) --main_depth_;
    if (box.is_p) ++box.paragraphs;
    if (box.role == Role::heading) ++box.headings;
    if (box.is_item) ++box.items;
    if (box.role == Role::block || box.role == Role::heading) score_paragraph(index, own_.back());
    own_.pop_back();
    if (box.parent < 0) return;
    Box& parent = boxes[static_cast<std::size_t>(box.parent)];
    parent.text += box.text;
    parent.links += box.links;
    parent.commas += box.commas;
    parent.paragraphs += box.paragraphs;
    parent.images += box.images;
    parent.items += box.items;
    parent.inputs += box.inputs;
    parent.headings += box.headings;
    if (box.text > 0) parent.ends_sentence = box.ends_sentence;
  }

  void text(std::string_view text, std::uint32_t) override {
    if (box_stack_.empty() || (!open_.empty() && open_.back() == Open::pruned)) return;
    Box& box = boxes[static_cast<std::size_t>(box_stack_.back())];
    if (box.section_ended) return;
    std::uint32_t length = 0;
    std::uint32_t commas = 0;
    bool space = false;
    char last = 0;
    // Characters as scan_characters takes them, runs of ASCII that is not white space
    // taken whole: every byte of the page's text passes here.
    const std::size_t size = text.size();
    for (std::size_t at = 0; at < size;) {
      const auto lead = static_cast<unsigned char>(text[at]);
      const ScannedCharacter character = character_at(text, at);
      if (!character.space && lead < 0x80) {
        const std::size_t from = at;
        std::uint32_t run_commas = 0;
        for (; at < size; ++at) {
          const auto byte = static_cast<unsigned char>(text[at]);
          if (byte >= 0x80 || byte == ' ' || (byte >= '\t' && byte <= '\r')) break;
          run_commas += byte == ',' ? 1 : 0;
        }
        length += static_cast<std::uint32_t>(at - from) + (space && length > 0 ? 1 : 0);
        commas += run_commas;
        space = false;
        last = text[at - 1];
        continue;
      }
      const std::size_t len = character.length;
      if (character.space) {
        space = true;
      } else {
        length += static_cast<std::uint32_t>(len) + (space && length > 0 ? 1 : 0);
        space = false;
        const std::string_view written = text.substr(at, len);
        if (written == "\xef\xbc\x8c" || written == "\xe3\x80\x81") ++commas;  // full-width, ideographic
        last = static_cast<char>(lead);
      }
      at += len;
    }
    if (length == 0) return;
    OwnText& own = own_.back();
    box.text += length;
    own.text += length;
    box.commas += commas;
    own.commas += commas;
    if (links_open_ > 0 || in_page_links_open_ > 0) {
      const std::uint32_t counted = links_open_ > 0 ? length : (length * 3 + 9) / 10;
      box.links += counted;
      own.links += counted;
    }
    box.ends_sentence = last == '.' || last == '!' || last == '?' || last == '"' || last == ':' ||
                        static_cast<unsigned char>(last) >= 0x80;
  }

  std::vector<bool> take_skipped() { return std::move(skipped_); }
  std::vector<bool>& skipped() { return skipped_; }

 private:
  // The role of an element's tag, remembered per tag number for the names HTML defines.
  const TagRole& tag_role(const html::Element& element) {
    const std::uint32_t number = element.tag_number();
    if (number >= known_.size()) return role_of(element.tag_name());
    if (known_[number] == nullptr) known_[number] = &role_of(element.tag_name());
    return *known_[number];
  }

  // The attributes that prune or weigh an element, read in one pass (the first of each
  // name counts, as HTML says).
  struct Attributes {
    std::optional<std::string_view> hidden, aria_hidden, style, role, cls, id, href, alt;
  };
  static Attributes attributes_of(const html::Element& element) {
    Attributes a;
    element.each_attribute([&](std::string_view name, std::string_view value) {
      const auto take = [&](std::optional<std::string_view>& slot, std::string_view key) {
        if (!slot && equals_ignore_ascii_case(name, key)) slot = value;
      };
      switch (name.size()) {
        case 2: take(a.id, "id"); break;
        case 3: take(a.alt, "alt"); break;
        case 4: take(a.role, "role"); take(a.href, "href"); break;
        case 5: take(a.cls, "class"); take(a.style, "style"); break;
        case 6: take(a.hidden, "hidden"); break;
        case 11: take(a.aria_hidden, "aria-hidden"); break;
        default: break;
      }
    });
    return a;
  }

  bool prunes(const html::Element& element, const TagRole& tag, const Attributes& a) {
    weight_ = 0;
    role_is_main_ = false;
    pruned_by_name_ = false;
    if (tag.role == Role::never || tag.role == Role::furniture) return true;
    if (tag.role == Role::header && main_depth_ == 0) return true;
    if (a.hidden) return true;
    if (a.aria_hidden && equals_ignore_ascii_case(trim_ascii(*a.aria_hidden), "true")) return true;
    if (a.style && style_hides(*a.style)) return true;
    if (a.role) {
      const std::string lowered = to_lower_ascii(trim_ascii(*a.role));
      if (std::find(kFurnitureRoles.begin(), kFurnitureRoles.end(), lowered) != kFurnitureRoles.end()) return true;
      role_is_main_ = lowered == "main" || lowered == "article";
    }
    const std::string_view name = tag.name;
    if (name == "html" || name == "body") return false;
    if (!prune_names_ || (!a.cls && !a.id)) return false;
    if (layout_ != nullptr && element.position() < layout_->size() && (*layout_)[element.position()]) return false;
    NameWords words = name_words(a.cls.value_or(""));
    const NameWords id = name_words(a.id.value_or(""));
    words.furniture = words.furniture || id.furniture;
    words.content = words.content || id.content;
    words.weight = std::clamp(words.weight + id.weight, -25, 25);
    weight_ = words.weight;
    pruned_by_name_ = words.furniture && !words.content && name != "article" && name != "main" && !role_is_main_;
    return pruned_by_name_;
  }

  void mark_skipped(const html::Element& element) {
    const std::uint32_t position = element.position();
    if (position < skipped_.size()) skipped_[position] = true;
  }

  // A block whose own text is long enough is a paragraph: its score goes to the
  // containers above it, less for each level.
  void score_paragraph(std::int32_t index, const OwnText& own) {
    const Box& box = boxes[static_cast<std::size_t>(index)];
    // List items are read but do not score: a gallery's captions or a list of teasers
    // would outweigh the article beside them.
    if (box.role == Role::heading || own.text < kParagraphMinimum) return;
    if (own.links * 2 > own.text) return;  // a link with a few words around it
    float score = 1.0F + static_cast<float>(own.commas) + std::min(3.0F, static_cast<float>(own.text) / 100.0F);
    if (box.is_item) score *= kItemShare;
    std::int32_t ancestor = box.parent;
    // A paragraph that is a division of its own (a div of text) scores itself too.
    if (!box.is_p && own.text * 2 > box.text) credit(index, score, 1.0F);
    for (int level = 0; level < kScoreLevels && ancestor >= 0; ++level) {
      const float divider = level == 0 ? 1.0F : level == 1 ? 2.0F : static_cast<float>(level) * 3.0F;
      credit(ancestor, score, divider);
      ancestor = boxes[static_cast<std::size_t>(ancestor)].parent;
    }
  }

  void credit(std::int32_t index, float score, float divider) {
    Box& box = boxes[static_cast<std::size_t>(index)];
    if (box.role == Role::inline_) return;
    if (!box.scored) {
      box.scored = true;
      box.score = kTagRoles[box.tag].base + static_cast<float>(box.weight);
    }
    box.score += score / divider;
  }

  std::vector<bool> skipped_;
  // What each open element is to the walk, and the boxes of the open block elements.
  enum class Open : std::uint8_t { pruned, box, inline_, link, in_page_link };
  std::vector<Open> open_;
  std::vector<std::int32_t> box_stack_;
  std::vector<OwnText> own_;  // beside box_stack_
  [[nodiscard]] std::int32_t current_box() const { return box_stack_.empty() ? -1 : box_stack_.back(); }
  std::array<const TagRole*, html::Element::kKnownTagNumbers> known_{};
  const std::vector<bool>* layout_ = nullptr;
  bool prune_names_ = true;
  int links_open_ = 0;
  int in_page_links_open_ = 0;
  int main_depth_ = 0;
  int weight_ = 0;
  bool role_is_main_ = false;
  bool pruned_by_name_ = false;  // the last element pruned was pruned by its class or id words
};

float link_density(const Box& box) {
  return box.text == 0 ? 0.0F : static_cast<float>(box.links) / static_cast<float>(box.text);
}

// --- Pick the content ----------------------------------------------------------------------

// A container's paragraph score, less its share of link text; one with little text (a
// headline box whose name says "content") is held back in proportion.
constexpr float kFullText = 200;
constexpr std::size_t kCloseParts = 3;
constexpr float kParentShare = 0.8F;
constexpr std::uint32_t kHeadlineRoom = 300;  // bytes: a headline, a byline and a date
float final_score(const Box& box) {
  return box.score * (1.0F - link_density(box)) * std::min(1.0F, static_cast<float>(box.text) / kFullText);
}

std::int32_t pick_top(const std::vector<Box>& boxes, std::int32_t fallback) {
  std::int32_t top = -1;
  float best = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& box = boxes[i];
    if (!box.scored) continue;
    const float score = final_score(box);
    if (top < 0 || score > best) {
      top = static_cast<std::int32_t>(i);
      best = score;
    }
  }
  if (top < 0) return fallback;
  // Several containers that score almost as well as the winner are parts of one content
  // (steps of a how-to, sections of a long article): take the nearest ancestor holding
  // three of them.
  std::vector<std::int32_t> close;
  const auto nested = [&](std::int32_t a, std::int32_t b) {  // one holds the other
    const auto inside = [&](std::int32_t x, std::int32_t y) { return x >= y && x < boxes[static_cast<std::size_t>(y)].end; };
    return inside(a, b) || inside(b, a);
  };
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const auto index = static_cast<std::int32_t>(i);
    if (!nested(index, top) && boxes[i].scored && final_score(boxes[i]) >= best * 0.75F) {
      close.push_back(static_cast<std::int32_t>(i));
    }
  }
  if (close.size() >= kCloseParts) {
    for (std::int32_t up = boxes[static_cast<std::size_t>(top)].parent; up >= 0 && up != fallback;
         up = boxes[static_cast<std::size_t>(up)].parent) {
      const std::int32_t end = boxes[static_cast<std::size_t>(up)].end;
      const auto inside = std::count_if(close.begin(), close.end(), [&](std::int32_t c) { return c > up && c < end; });
      if (static_cast<std::size_t>(inside) >= kCloseParts) {
        top = up;
        break;
      }
    }
  }
  // A parent that scores almost as well holds the same content and a little more (its
  // headline, its byline): paragraphs pass less of their score up at each level, so a
  // parent scoring close to its child added little that scores against it.
  const float winner = final_score(boxes[static_cast<std::size_t>(top)]);
  while (true) {
    const std::int32_t parent = boxes[static_cast<std::size_t>(top)].parent;
    if (parent < 0 || parent == fallback) break;
    const Box& up = boxes[static_cast<std::size_t>(parent)];
    const Box& here = boxes[static_cast<std::size_t>(top)];
    // A wrapper adds nothing: its siblings are the content's neighbours.
    if (up.text * 10 <= here.text * 11 && up.text <= here.text + kParagraphMinimum * 4) {
      top = parent;
      continue;
    }
    if (!up.scored || final_score(up) < winner * kParentShare) break;
    if (up.text - here.text > std::max(kHeadlineRoom, here.text / 5)) break;
    top = parent;
  }
  return top;
}

// Siblings that belong to the content: scored near the winner, or prose of their own.
std::vector<std::int32_t> take_siblings(const std::vector<Box>& boxes, std::int32_t top) {
  const Box& winner = boxes[static_cast<std::size_t>(top)];
  const std::int32_t parent = winner.parent;
  if (parent < 0) return {top};
  const float top_score = winner.scored ? final_score(winner) : 0;
  const float threshold = std::max(10.0F, top_score * 0.2F);

  std::vector<std::int32_t> out;
  for (std::int32_t i = parent + 1; i < boxes[static_cast<std::size_t>(parent)].end;
       i = boxes[static_cast<std::size_t>(i)].end) {
    if (i == top) {
      out.push_back(i);
      continue;
    }
    const Box& box = boxes[static_cast<std::size_t>(i)];
    float bonus = 0;
    if (winner.class_hash != 0 && box.class_hash == winner.class_hash) bonus = top_score * 0.2F;
    bool take = box.scored && final_score(box) + bonus >= threshold;
    // A neighbour that holds a part of the content as good as half the winner (an article
    // cut into blocks by pictures and advertisements).
    if (!take && link_density(box) < 0.3F) {
      for (std::int32_t k = i + 1; k < box.end && !take; ++k) {
        const Box& inner = boxes[static_cast<std::size_t>(k)];
        take = inner.scored && final_score(inner) >= std::max(threshold, top_score * 0.5F);
      }
    }
    if (!take && box.is_p) {
      const float density = link_density(box);
      take = (box.text > 80 && density < 0.25F) || (box.text > 0 && density == 0 && box.ends_sentence);
    }
    if (take) out.push_back(i);
  }
  return out;
}

// Bytes of text a list item holds on average when the list is prose rather than links.
constexpr std::uint32_t kProseItem = 60;

// Inside the content, a block whose shape says list of links, form or widget is dropped.
bool drops(const Box& box) {
  if (box.in_pre) return false;
  if (box.weight < 0 && box.role != Role::heading) return true;
  const std::string_view tag = kTagRoles[box.tag].name;
  if (tag != "div" && tag != "section" && tag != "ul" && tag != "ol" && tag != "table" && tag != "form" &&
      tag != "fieldset" && tag != "dl") {
    return false;
  }
  if (box.commas >= 10) return false;
  const float density = link_density(box);
  if (box.text == 0 && box.images == 0) return true;
  const std::uint32_t paragraphs = box.paragraphs;
  if (box.images > 1 && paragraphs * 2 < box.images && !box.is_figure) return true;
  if (!box.is_list && box.items > paragraphs + 1 && density > 0.3F) return true;
  if (box.inputs > paragraphs / 3 + 1) return true;
  // A scrap of text that is not a list of plain items (a short list is content).
  if (box.text < kParagraphMinimum && box.images == 0 && box.headings == 0 && !(box.is_list && density < 0.5F)) {
    return true;
  }
  if (box.is_table) return density > 0.5F;
  // A list whose items read as sentences around their links (a post's list of changes,
  // each naming its bug) is content; a menu's items are the links alone.
  if (box.is_list && box.items > 0 && density <= 0.5F && box.text >= box.items * kProseItem) return false;
  if (box.weight < 25 && density > 0.25F) return true;
  if (box.weight >= 25 && density > 0.5F) return true;
  return false;
}

std::uint32_t clean(const std::vector<Box>& boxes, std::int32_t root, std::vector<bool>& skipped) {
  std::uint32_t dropped = 0;
  const std::int32_t end = boxes[static_cast<std::size_t>(root)].end;
  for (std::int32_t i = root + 1; i < end;) {
    const Box& box = boxes[static_cast<std::size_t>(i)];
    // A block that holds most of the content is the content, not a widget inside it.
    const bool most = box.text * 2 > boxes[static_cast<std::size_t>(root)].text;
    if (!most && drops(box)) {
      if (box.position < skipped.size()) skipped[box.position] = true;
      dropped += box.text;
      i = box.end;
      continue;
    }
    ++i;
  }
  return dropped;
}

}  // namespace

namespace {

// Below this many bytes of text a reading is suspect: a page's layout may carry a
// furniture word ("two-col-sidebar-layout") on the element that holds everything.
constexpr std::uint32_t kShortReading = 500;

// A landmark holding this many times the winner's text, at most this share of it in
// links, is the content rather than the winner.
constexpr std::uint32_t kLandmarkShare = 3;
constexpr float kLandmarkLinks = 0.2F;
// A reading of this much is an article, if a short one.
constexpr std::uint32_t kShortArticle = 200;

struct Attempt {
  std::vector<html::Element> blocks;
  std::vector<bool> skipped;
  std::uint32_t text = 0;
  std::uint32_t selector_text = 0;  // of the selector block, pruned; 0 when pruned whole
  std::vector<bool> pruned;         // what the prune phase alone left out (with a selector block)
  float score = 0;                  // the winner's
};

// The elements at these positions (in document order), found by a walk that enters only
// the subtrees holding one of them.
class ElementsAt final : public html::NodeVisitor {
 public:
  explicit ElementsAt(const std::vector<std::uint32_t>& positions) : positions_(positions) {}
  std::vector<html::Element> found;

  bool enter(const html::Element& element) override {
    const std::uint32_t from = element.position();
    const std::uint32_t to = element.subtree_end();
    const auto first = std::lower_bound(positions_.begin(), positions_.end(), from);
    if (first == positions_.end() || *first >= to) return false;
    if (*first != from) return true;
    found.push_back(element);
    const auto next = first + 1;  // another one inside it?
    return next != positions_.end() && *next < to;
  }
  void leave(const html::Element&) override {}
  void text(std::string_view, std::uint32_t) override {}
  [[nodiscard]] bool reads_text() const override { return false; }

 private:
  const std::vector<std::uint32_t>& positions_;
};

std::vector<html::Element> elements_at(const html::Element& root, const std::vector<std::uint32_t>& positions) {
  ElementsAt walk(positions);
  root.visit(walk);
  return std::move(walk.found);
}

// One reading of the page. With `layout` given, its elements are not pruned by name.
Attempt attempt(const html::Document& document, const html::Element& root, bool prune_names,
                const std::vector<bool>* layout = nullptr, std::vector<bool>* measured_layout = nullptr,
                std::optional<std::uint32_t> selector_block = std::nullopt) {
  Attempt out;
  Walker walker(document.node_count(), prune_names, layout);
  root.visit(walker);
  auto& boxes = walker.boxes;
  if (boxes.empty()) return out;
  if (selector_block) {
    for (const Box& box : boxes) {
      if (box.position == *selector_block) out.selector_text = box.text;
    }
    out.pruned = walker.skipped();
  }
  const std::int32_t body = walker.body >= 0 ? walker.body : 0;
  if (measured_layout != nullptr) {
    // Containers that hold most of the page's text are its layout, whatever their names.
    measured_layout->assign(document.node_count(), false);
    const std::uint32_t total = boxes[static_cast<std::size_t>(body)].text;
    for (const Box& box : boxes) {
      if (box.text * 5 >= total * 2 && box.position < measured_layout->size()) (*measured_layout)[box.position] = true;
    }
  }
  std::int32_t top = pick_top(boxes, body);
  // The page says where its content is (main, article, role="main") and the winner is a
  // short, small part of it, the rest as free of links: the page is read as it says (a
  // product page's feature boxes, each too short to score as prose).
  for (std::int32_t up = boxes[static_cast<std::size_t>(top)].parent; up >= 0 && up != body;
       up = boxes[static_cast<std::size_t>(up)].parent) {
    const Box& mark = boxes[static_cast<std::size_t>(up)];
    if (!mark.landmark) continue;
    const Box& here = boxes[static_cast<std::size_t>(top)];
    if (here.text < kShortReading && mark.text > here.text * kLandmarkShare && link_density(mark) < kLandmarkLinks) {
      top = up;
    }
    break;
  }
  if (boxes[static_cast<std::size_t>(top)].scored) out.score = final_score(boxes[static_cast<std::size_t>(top)]);
  std::vector<std::int32_t> chosen = top == body ? std::vector<std::int32_t>{body} : take_siblings(boxes, top);
  std::vector<std::uint32_t> positions;
  for (const std::int32_t block : chosen) {
    out.text += boxes[static_cast<std::size_t>(block)].text - clean(boxes, block, walker.skipped());
    positions.push_back(boxes[static_cast<std::size_t>(block)].position);
  }
  out.blocks = elements_at(root, positions);
  out.skipped = walker.take_skipped();
  return out;
}

}  // namespace

ReadableContent extract_readable(const html::Document& document, std::string_view article_body) {
  ReadableContent out;
  const auto root = document.root();
  if (!root) return out;
  const auto selector_block = main_block(document);
  Attempt best = attempt(document, *root, true, nullptr, nullptr,
                         selector_block ? std::optional(selector_block->position()) : std::nullopt);
  const std::uint32_t selector_text = best.selector_text;
  std::vector<bool> pruned = std::move(best.pruned);
  if (best.text < kShortReading) {
    // Read again with the names of the page's layout containers not taken as furniture;
    // and, when that is short too, with no names read at all.
    std::vector<bool> layout;
    Attempt bare = attempt(document, *root, false, nullptr, &layout);
    Attempt wider = attempt(document, *root, true, &layout);
    // A wider reading that only adds the surroundings of a short article is no better.
    const auto surrounds = [&](const Attempt& outer) {
      if (best.text < kShortArticle) return false;
      return std::all_of(best.blocks.begin(), best.blocks.end(), [&](const html::Element& inner) {
        return std::any_of(outer.blocks.begin(), outer.blocks.end(), [&](const html::Element& block) {
          return inner.position() >= block.position() && inner.position() < block.subtree_end();
        });
      });
    };
    // A reading that is longer but whose winner scores less found more text, not the article.
    const auto better = [&](const Attempt& other) {
      return other.text > best.text && other.score >= best.score && !surrounds(other);
    };
    if (better(wider)) best = std::move(wider);
    if (best.text < kShortReading && better(bare)) best = std::move(bare);
  }
  // The page's own copy of its article, when the markup gave little of it.
  const std::uint32_t body_length = static_cast<std::uint32_t>(std::min<std::size_t>(article_body.size(), UINT32_MAX));
  if (body_length > best.text + best.text / 2 && body_length > 200) {
    out.text = std::string(article_body);
    return out;
  }
  // A page that is not an article (a list of results, a catalogue) has no winner of weight:
  // its selector block, pruned of furniture, reads better than a scrap of it.
  if (best.text < kShortArticle && selector_block && selector_text > 2 * best.text) {
    out.blocks = {*selector_block};
    out.skipped = std::move(pruned);
    return out;
  }
  // Nothing is left once furniture is pruned (a page whose every block is named like a
  // widget): the selector block as it is, rather than no text at all.
  if (best.text == 0 && selector_block) {
    out.blocks = {*selector_block};
    return out;
  }
  out.blocks = std::move(best.blocks);
  out.skipped = std::move(best.skipped);
  return out;
}

}  // namespace discovery
