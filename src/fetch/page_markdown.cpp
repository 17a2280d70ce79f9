#include "fetch/page_markdown.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "common/url.hpp"
#include "fetch/text_scan.hpp"

namespace discovery {
namespace {

// Nesting that still shapes the output. Deeper lists and quotes are written as plain
// blocks, so a line's prefix stays short however deep a hostile page nests; tables inside
// table cells deeper than this are written as plain blocks, so no text is copied more
// than a few times; wider tables are written cell by cell.
constexpr std::size_t kMaxContainers = 16;
constexpr std::size_t kMaxTables = 4;
constexpr std::size_t kMaxColumns = 64;
// Output space taken at the start: enough for a usual piece without growing.
constexpr std::size_t kReserveLimit = 256 * 1024;

// What an element is to the writer, by its tag.
enum class Tag : std::uint8_t {
  inline_,     // text flows through it: span, abbr, unknown elements
  skip,        // nothing of it is written: script, style, noscript, template, iframe, head
  block,       // a paragraph of its own: p, div, section, …
  line,        // a line of its own: dt, dd, li outside lists, rows outside tables
  heading,     // h1–h6
  list,        // ul, menu
  ordered,     // ol
  item,        // li
  quote,       // blockquote
  pre,         // preformatted text
  code,        // code, kbd, samp, tt
  bold,        // b, strong
  italic,      // i, em
  link,        // a
  image,       // img
  br,
  hr,
  table,
  row,         // tr
  cell,        // td, th
  caption,
};

Tag tag_of(std::string_view name) {
  struct Entry {
    std::string_view name;
    Tag tag;
  };
  // Sorted by name for the binary search below.
  static constexpr std::array<Entry, 61> kTags = {{
      {"a", Tag::link},          {"address", Tag::block},   {"article", Tag::block},   {"aside", Tag::block},
      {"b", Tag::bold},          {"blockquote", Tag::quote}, {"body", Tag::block},     {"br", Tag::br},
      {"caption", Tag::caption}, {"center", Tag::block},    {"code", Tag::code},       {"dd", Tag::line},
      {"details", Tag::block},   {"dialog", Tag::block},    {"dir", Tag::list},        {"div", Tag::block},
      {"dl", Tag::block},        {"dt", Tag::line},         {"em", Tag::italic},       {"fieldset", Tag::block},
      {"figcaption", Tag::line}, {"figure", Tag::block},    {"footer", Tag::block},    {"form", Tag::block},
      {"h1", Tag::heading},      {"h2", Tag::heading},      {"h3", Tag::heading},      {"h4", Tag::heading},
      {"h5", Tag::heading},      {"h6", Tag::heading},      {"head", Tag::skip},       {"header", Tag::block},
      {"hgroup", Tag::block},    {"hr", Tag::hr},           {"html", Tag::block},      {"i", Tag::italic},
      {"iframe", Tag::skip},     {"img", Tag::image},       {"kbd", Tag::code},        {"legend", Tag::line},
      {"li", Tag::item},         {"main", Tag::block},      {"menu", Tag::list},       {"nav", Tag::block},
      {"noscript", Tag::skip},   {"ol", Tag::ordered},      {"p", Tag::block},         {"pre", Tag::pre},
      {"samp", Tag::code},       {"script", Tag::skip},     {"section", Tag::block},   {"strong", Tag::bold},
      {"style", Tag::skip},      {"summary", Tag::line},    {"table", Tag::table},     {"td", Tag::cell},
      {"template", Tag::skip},   {"th", Tag::cell},         {"tr", Tag::row},
      {"tt", Tag::code},         {"ul", Tag::list},
  }};
  static_assert(std::is_sorted(kTags.begin(), kTags.end(),
                               [](const Entry& a, const Entry& b) { return a.name < b.name; }));
  const auto found = std::lower_bound(kTags.begin(), kTags.end(), name,
                                      [](const Entry& e, std::string_view n) { return e.name < n; });
  if (found != kTags.end() && found->name == name) return found->tag;
  return Tag::inline_;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
// A character that can sit inside a word for emphasis: letters, digits, anything beyond ASCII.
bool is_wordish(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || static_cast<unsigned char>(c) >= 0x80;
}

// Characters that are markup somewhere; the text writer looks at these only.
constexpr auto kSpecial = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("\\`*_[]<>&|#-+=~")) table[c] = true;
  return table;
}();

// Where the next character of a word goes, for deciding what needs escaping.
constexpr char kLineStart = '\x01';  // first character of a line: neither blank nor word
constexpr char kUnknown = '\0';      // after the end of a text node: could be anything

std::size_t longest_run(std::string_view text, char c) {
  std::size_t longest = 0, run = 0;
  for (char x : text) {
    run = x == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// An alt text that is the image's file name ("IMG 3886.jpg", as some editors fill it in)
// says nothing of the image: the image is left out as one without alt text is.
bool names_an_image_file(std::string_view alt) {
  static constexpr std::array<std::string_view, 8> kExtensions = {".jpg", ".jpeg", ".png", ".gif",
                                                                  ".webp", ".svg", ".avif", ".bmp"};
  for (const auto extension : kExtensions) {
    if (alt.size() > extension.size() && equals_ignore_ascii_case(alt.substr(alt.size() - extension.size()), extension)) {
      return true;
    }
  }
  return false;
}

// "language-rust" or "lang-rust" among the classes: "rust"; letters, digits and +-#._ only.
std::string code_language(const html::Element& element) {
  const auto classes = element.attr("class");
  if (!classes) return {};
  for (std::string_view word : split_whitespace(*classes)) {
    for (std::string_view prefix : {"language-", "lang-"}) {
      if (!word.starts_with(prefix) || word.size() == prefix.size()) continue;
      std::string language;
      for (char c : word.substr(prefix.size(), 32)) {
        if (is_ascii_alpha(c) || is_ascii_digit(c) || std::string_view("+-#._").find(c) != std::string_view::npos) {
          language += c;
        }
      }
      return language;
    }
  }
  return {};
}

std::size_t span_attribute(const html::Element& element, std::string_view name) {
  const auto value = element.attr(name);
  if (!value) return 1;
  const std::string_view text = trim_ascii(*value);
  std::size_t n = 1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || n == 0) return 1;
  return n;
}

// Where an ordered list's numbering begins: its start attribute read as HTML reads an
// integer (leading white space, a sign, digits, anything after ignored), 1 when it has
// none. A Markdown list number has at most nine digits and no sign, so a start beyond
// either is held to the nearest number a list can begin with.
std::size_t list_start(const html::Element& element) {
  constexpr std::size_t kLargest = 999'999'999;
  const auto value = element.attr("start");
  if (!value) return 1;
  std::string_view text = trim_ascii(*value);
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  std::size_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (end == text.data()) return 1;  // no digits
  if (negative) return 0;
  return error == std::errc() ? std::min(n, kLargest) : kLargest;
}

// A list item or a block quote: what starts each line inside it.
struct Container {
  bool quote = false;
  bool fresh = true;           // nothing written inside yet
  bool marker_written = false;  // items: the marker is on the first line only
  std::string marker;           // items: "- " or "12. "
};

struct List {
  bool ordered = false;
  std::size_t next = 1;
  std::size_t items = 0;
};

// Emphasis and links: opened before the first text inside them, so that white space and
// empty elements leave no stray markup; closed and opened again around block breaks.
struct Marker {
  enum Kind : std::uint8_t { bold, italic, link } kind;
  bool open = false;
  bool used = false;  // opened at least once: the element had text
  std::string url;    // links
};

// One stream of Markdown: the page, or one table cell (whose text is placed when the
// table is complete, as a cell of a pipe table or as blocks).
struct Flow {
  std::string out;
  std::vector<Container> containers;
  std::vector<List> lists;
  std::vector<Marker> markers;
  int bold = 0, italic = 0, links = 0;  // open elements of each kind; the outermost one writes
  int pending_break = 0;                // before the next content: 1 line break, 2 blank line
  bool hard_break = false;              // the pending line break is a <br>
  bool pending_space = false;
  bool started = false;     // anything written
  bool line_start = false;  // the current line holds only its prefix
  int heading = 0;          // level of the open heading
  bool heading_lead = false;  // its "#" lead is still to be written
  bool cell = false;          // a table cell: pipes are escaped
  bool structured = false;    // holds more than paragraphs: cannot be a pipe-table cell
  std::string last_link;      // address of the last link written
};

struct Table {
  std::vector<std::vector<std::string>> rows;
  std::string caption;
  std::size_t columns = 0;
  bool complex = false;  // written cell by cell instead of as a pipe table
};

// What entering an element did, for leaving it.
enum class Frame : std::uint8_t {
  none, skip, block, line, heading, list, item, quote, raw, raw_nested, bold, italic, link,
  table, plain_table, row, cell, caption,
};

class MarkdownWriter final : public html::NodeVisitor {
 public:
  MarkdownWriter(std::optional<Url> base, std::size_t needed, const std::vector<bool>* skipped)
      : base_(std::move(base)), needed_(needed), skipped_(skipped) {
    flows_.emplace_back();
    flows_.front().out.reserve(std::min<std::size_t>(needed, kReserveLimit) + 1024);
  }

  std::string finish() {
    std::string out = std::move(flows_.front().out);
    while (!out.empty() && is_blank(out.back())) out.pop_back();
    return out;
  }

  // A line of emphasised text before everything else (what the page says about itself).
  void open_with(std::string_view line) {
    if (line.empty()) return;
    Flow& f = flow();
    ++f.italic;
    f.markers.push_back(Marker{Marker::italic});
    write_text(line);
    --f.italic;
    close_marker(f);
    request_break(f, 2);
  }

  // Plain text as paragraphs, one for each of its lines that holds a word.
  void write_paragraphs(std::string_view text) {
    while (!text.empty() && !done_) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      write_text(text.substr(0, end));
      request_break(flow(), 2);
      check_enough();
      text.remove_prefix(std::min(end + 1, text.size()));
    }
  }

  bool enter(const html::Element& element) override {
    const Frame frame = done_ || left_out(element) ? Frame::skip : open(element);
    frames_.push_back(frame);
    return frame != Frame::skip;
  }

  void leave(const html::Element& element) override {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (done_) return;
    close(frame, element);
    check_enough();
  }

  void text(std::string_view text, std::uint32_t) override {
    if (done_) return;
    write_text(text);
    check_enough();
  }

 private:
  enum class Raw : std::uint8_t { none, pre, code };

  Flow& flow() { return flows_.back(); }

  [[nodiscard]] bool left_out(const html::Element& element) const {
    if (skipped_ == nullptr) return false;
    const std::uint32_t position = element.position();
    return position < skipped_->size() && (*skipped_)[position];
  }

  // Text past byte `needed` in the page's own flow (not in a table cell still to be
  // placed) ends the writing. Nothing written is changed once text follows it (only blanks
  // at the very end are dropped, and a "!" that is the last byte may gain its escape), so
  // the bytes up to there are final.
  void check_enough() {
    const std::string& out = flows_.front().out;
    if (flows_.size() == 1 && out.size() > needed_ && !is_blank(out.back())) done_ = true;
  }

  void write_text(std::string_view text) {
    if (raw_ != Raw::none) {
      if (raw_ == Raw::pre) {
        raw_text_ += text;
      } else {
        for (char c : text) raw_text_ += (c == '\n' || c == '\r') ? ' ' : c;
      }
      return;
    }
    Flow& f = flow();
    std::size_t word = std::string_view::npos;
    scan_characters(text, [&](std::size_t at, std::size_t, bool space) {
      if (!space) {
        if (word == std::string_view::npos) word = at;
        return;
      }
      if (word != std::string_view::npos) write_word(f, text.substr(word, at - word), true);
      word = std::string_view::npos;
      f.pending_space = true;
    });
    if (word != std::string_view::npos) write_word(f, text.substr(word), false);
  }

  // The tag of an element, remembered per tag number for the names HTML defines.
  Tag tag_for(const html::Element& element) {
    const std::uint32_t number = element.tag_number();
    if (number >= known_tags_.size()) return tag_of(element.tag_name());
    if (!known_tags_[number]) known_tags_[number] = tag_of(element.tag_name());
    return *known_tags_[number];
  }

  Frame open(const html::Element& element) {
    const Tag tag = tag_for(element);
    if (tag == Tag::skip) return Frame::skip;
    if (raw_ != Raw::none) {
      // Inside code only the text counts, and line breaks.
      if (tag == Tag::br) raw_text_ += raw_ == Raw::pre ? '\n' : ' ';
      if ((tag == Tag::code || tag == Tag::pre) && raw_language_.empty()) raw_language_ = code_language(element);
      return Frame::raw_nested;
    }
    Flow& f = flow();
    switch (tag) {
      case Tag::inline_:
      case Tag::skip:
        return Frame::none;
      case Tag::block:
        request_break(f, 2);
        return Frame::block;
      case Tag::line:
        request_break(f, 1);
        return Frame::line;
      case Tag::heading:
        if (f.heading != 0) return Frame::none;
        request_break(f, 2);
        f.heading = element.tag_name()[1] - '0';
        f.heading_lead = true;
        f.structured = true;
        return Frame::heading;
      case Tag::list:
      case Tag::ordered:
        if (f.heading != 0) return Frame::none;
        if (f.containers.size() >= kMaxContainers) {
          request_break(f, 2);
          return Frame::block;
        }
        // A list inside an item follows the item's text on the next line.
        request_break(f, !f.containers.empty() && !f.containers.back().quote ? 1 : 2);
        f.lists.push_back(List{tag == Tag::ordered, tag == Tag::ordered ? list_start(element) : 1, 0});
        f.structured = true;
        return Frame::list;
      case Tag::item:
        return open_item(f);
      case Tag::quote:
        if (f.heading != 0) return Frame::none;
        if (f.containers.size() >= kMaxContainers) {
          request_break(f, 2);
          return Frame::block;
        }
        request_break(f, 2);
        f.containers.push_back(Container{.quote = true});
        f.structured = true;
        return Frame::quote;
      case Tag::pre:
      case Tag::code:
        raw_ = tag == Tag::pre && f.heading == 0 ? Raw::pre : Raw::code;
        raw_text_.clear();
        raw_language_ = code_language(element);
        return Frame::raw;
      case Tag::bold:
      case Tag::italic: {
        int& depth = tag == Tag::bold ? f.bold : f.italic;
        if (depth++ == 0) f.markers.push_back(Marker{tag == Tag::bold ? Marker::bold : Marker::italic});
        return tag == Tag::bold ? Frame::bold : Frame::italic;
      }
      case Tag::link: {
        if (f.links != 0) return Frame::none;
        auto url = resolve(element.attr("href"));
        if (!url) return Frame::none;
        ++f.links;
        f.markers.push_back(Marker{Marker::link, false, false, std::move(*url)});
        return Frame::link;
      }
      case Tag::image:
        write_image(f, element);
        return Frame::none;
      case Tag::br:
        line_break(f);
        return Frame::none;
      case Tag::hr:
        if (f.heading != 0) return Frame::none;
        request_break(f, 2);
        write_line(f, "---");
        request_break(f, 2);
        f.structured = true;
        return Frame::none;
      case Tag::table:
        if (f.heading != 0 || tables_.size() >= kMaxTables) {
          request_break(f, 2);
          table_kinds_.push_back(false);
          return Frame::plain_table;
        }
        request_break(f, 2);
        tables_.emplace_back();
        table_kinds_.push_back(true);
        return Frame::table;
      case Tag::row:
        if (!in_table()) {
          request_break(f, 1);
          return Frame::line;
        }
        tables_.back().rows.emplace_back();
        return Frame::row;
      case Tag::cell:
      case Tag::caption: {
        if (!in_table() || (tag == Tag::cell && tables_.back().rows.empty())) {
          request_break(f, tag == Tag::cell ? 1 : 2);
          return tag == Tag::cell ? Frame::line : Frame::block;
        }
        if (tag == Tag::cell && span_attribute(element, "rowspan") > 1) tables_.back().complex = true;
        flows_.push_back(Flow{.cell = true});
        return tag == Tag::cell ? Frame::cell : Frame::caption;
      }
    }
    return Frame::none;
  }

  void close(Frame frame, const html::Element& element) {
    switch (frame) {
      case Frame::none:
      case Frame::skip:
        return;
      case Frame::raw_nested:
        return;
      case Frame::block:
        request_break(flow(), 2);
        return;
      case Frame::line:
        request_break(flow(), 1);
        return;
      case Frame::heading: {
        Flow& f = flow();
        f.heading = 0;
        f.heading_lead = false;
        request_break(f, 2);
        return;
      }
      case Frame::list:
        flow().lists.pop_back();
        request_break(flow(), 2);
        return;
      case Frame::item:
        flow().containers.pop_back();
        request_break(flow(), 1);
        return;
      case Frame::quote:
        flow().containers.pop_back();
        request_break(flow(), 2);
        return;
      case Frame::raw:
        finish_raw();
        return;
      case Frame::bold:
      case Frame::italic: {
        Flow& f = flow();
        int& depth = frame == Frame::bold ? f.bold : f.italic;
        if (--depth == 0) close_marker(f);
        return;
      }
      case Frame::link: {
        Flow& f = flow();
        --f.links;
        Marker link = std::move(f.markers.back());
        f.markers.pop_back();
        if (link.used) {
          write_closer(f, link);
        } else if (link.url != f.last_link) {
          // A link without text (an icon, an image without alt text) still shows where it
          // goes, unless the link just before went there too.
          begin_content(f);
          f.out += '<';
          append_destination(f, link.url);
          f.out += '>';
        }
        f.last_link = std::move(link.url);
        return;
      }
      case Frame::plain_table:
        table_kinds_.pop_back();
        request_break(flow(), 2);
        return;
      case Frame::table:
        table_kinds_.pop_back();
        finish_table();
        return;
      case Frame::row:
        return;
      case Frame::cell:
      case Frame::caption: {
        Flow cell = std::move(flows_.back());
        flows_.pop_back();
        Table& table = tables_.back();
        std::string text = std::move(cell.out);
        while (!text.empty() && is_blank(text.back())) text.pop_back();
        if (frame == Frame::caption) {
          if (!table.caption.empty() && !text.empty()) table.caption += "\n\n";
          table.caption += text;
          return;
        }
        if (cell.structured) table.complex = true;
        auto& row = table.rows.back();
        row.push_back(std::move(text));
        const std::size_t span = std::min<std::size_t>(span_attribute(element, "colspan"), kMaxColumns + 1);
        for (std::size_t i = 1; i < span && row.size() <= kMaxColumns; ++i) row.emplace_back();
        table.columns = std::max(table.columns, row.size());
        if (table.columns > kMaxColumns) table.complex = true;
        return;
      }
    }
  }

  [[nodiscard]] bool in_table() const { return !table_kinds_.empty() && table_kinds_.back(); }

  Frame open_item(Flow& f) {
    if (f.heading != 0) return Frame::none;
    if (f.containers.size() >= kMaxContainers) {
      request_break(f, 1);
      return Frame::line;
    }
    Container item;
    if (!f.lists.empty() && f.lists.back().ordered) {
      item.marker = std::to_string(f.lists.back().next++) + ". ";
    } else {
      item.marker = "- ";
    }
    // Items of one list follow each other without blank lines.
    if (!f.lists.empty() && f.lists.back().items++ > 0 && f.pending_break > 1) f.pending_break = 1;
    request_break(f, 1);
    f.containers.push_back(std::move(item));
    f.structured = true;
    return Frame::item;
  }

  // --- Lines and breaks ----------------------------------------------------------------

  // Asks for a line break (1) or a blank line (2) before whatever comes next. Open
  // emphasis and links are closed at the end of the current line; they open again with
  // the next text. In a heading, which must stay on one line, a break is a space.
  static void request_break(Flow& f, int level) {
    if (f.heading != 0) {
      f.pending_space = true;
      return;
    }
    if (!f.started) return;
    close_markers(f);
    // Just inside a list item or quote, its own line break is all that is needed.
    if (!f.containers.empty() && f.containers.back().fresh) return;
    f.pending_break = std::max(f.pending_break, level);
    if (level > 1) f.hard_break = false;
  }

  static void line_break(Flow& f) {
    if (f.heading != 0) {
      f.pending_space = true;
      return;
    }
    if (!f.started || (!f.containers.empty() && f.containers.back().fresh)) return;
    if (f.pending_break == 0) {
      f.pending_break = 1;
      f.hard_break = true;
    } else if (f.pending_break == 1 && f.hard_break) {
      f.pending_break = 2;  // two line breaks in a row end the paragraph
      f.hard_break = false;
    }
  }

  static void write_prefix(Flow& f) {
    for (Container& c : f.containers) {
      c.fresh = false;
      if (c.quote) {
        f.out += "> ";
      } else if (!c.marker_written) {
        f.out += c.marker;
        c.marker_written = true;
      } else {
        f.out.append(c.marker.size(), ' ');
      }
    }
    f.line_start = true;
  }

  // The prefix of an empty line between blocks: the quote marks of the containers it lies
  // inside (not of one that starts after it), without trailing spaces.
  static void write_blank_prefix(Flow& f) {
    const std::size_t before = f.out.size();
    for (const Container& c : f.containers) {
      if (c.fresh) break;
      if (c.quote) {
        f.out += "> ";
      } else {
        f.out.append(c.marker.size(), ' ');
      }
    }
    while (f.out.size() > before && f.out.back() == ' ') f.out.pop_back();
  }

  // Ends the current line as asked (at least with a line break) and starts the next.
  static void new_line(Flow& f, int level) {
    if (f.started) {
      if (level == 1 && f.hard_break) f.out += "  ";
      f.out += '\n';
      if (level > 1) {
        write_blank_prefix(f);
        f.out += '\n';
      }
    }
    write_prefix(f);
    f.pending_break = 0;
    f.hard_break = false;
    f.pending_space = false;
    f.started = true;
  }

  // Before any text or inline markup: the pending break or space, the line's prefix and
  // the heading lead, then the openers of emphasis and links that enclose it.
  static void begin_content(Flow& f) {
    if (!f.started || f.pending_break > 0) {
      new_line(f, f.pending_break);
    } else if (f.pending_space) {
      f.out += ' ';
      f.pending_space = false;
    }
    if (f.heading_lead) {
      f.out.append(static_cast<std::size_t>(f.heading), '#');
      f.out += ' ';
      f.heading_lead = false;
      f.line_start = false;
    }
    for (Marker& m : f.markers) {
      if (m.open) continue;
      if (m.kind == Marker::link && !f.out.empty() && f.out.back() == '!') {
        // "!" and a link would read as an image. Nothing is final yet (see check_enough):
        // the "!" is the last byte written and lies within the piece asked for.
        f.out.back() = '\\';
        f.out += '!';
      }
      f.out += m.kind == Marker::bold ? "**" : m.kind == Marker::italic ? "*" : "[";
      m.open = m.used = true;
      f.line_start = false;
    }
  }

  // A whole line of its own (rules, code fences and lines, table rows), written as is.
  static void write_line(Flow& f, std::string_view line) {
    new_line(f, std::max(f.pending_break, 1));
    if (line.empty()) {
      while (!f.out.empty() && f.out.back() == ' ') f.out.pop_back();  // no trailing blanks
    }
    f.out += line;
    f.line_start = false;
  }

  static void write_closer(Flow& f, Marker& m) {
    if (!m.open) return;
    m.open = false;
    if (m.kind != Marker::link) {
      f.out += m.kind == Marker::bold ? "**" : "*";
      return;
    }
    f.out += "](";
    append_destination(f, m.url);
    f.out += ')';
  }

  static void close_markers(Flow& f) {
    for (auto m = f.markers.rbegin(); m != f.markers.rend(); ++m) write_closer(f, *m);
  }

  static void close_marker(Flow& f) {
    write_closer(f, f.markers.back());
    f.markers.pop_back();
  }

  // --- Text ------------------------------------------------------------------------------

  static void write_word(Flow& f, std::string_view word, bool space_after) {
    begin_content(f);
    append_escaped(f, word, space_after);
  }

  // Appends text, escaping what Markdown would otherwise read as markup: always
  // backslashes, backticks and brackets; emphasis characters unless blanks surround them
  // (or, for "_", letters); "<" where a tag could start and "&" where a character
  // reference does; at the start of a line what would begin a heading, quote, list or
  // rule; "#" in headings; pipes in table cells.
  static void append_escaped(Flow& f, std::string_view word, bool space_after) {
    std::string& out = f.out;
    const bool line_start = f.line_start;
    f.line_start = false;
    std::size_t i = 0;
    if (line_start) {
      // "2024. was" at the start of a line would be an ordered list item.
      std::size_t digits = 0;
      while (digits < word.size() && digits < 10 && is_ascii_digit(word[digits])) ++digits;
      if (digits > 0 && digits < 10 && digits + 1 == word.size() && (word[digits] == '.' || word[digits] == ')')) {
        out.append(word, 0, digits);
        out += '\\';
        i = digits;
      }
    }
    const std::size_t n = word.size();
    while (i < n) {
      std::size_t run = i;
      while (run < n && !kSpecial[static_cast<unsigned char>(word[run])]) ++run;
      out.append(word, i, run - i);
      if (run == n) break;
      i = run;
      const char c = word[i];
      const char prev = i > 0 ? word[i - 1] : (line_start ? kLineStart : (out.empty() ? kLineStart : out.back()));
      const char next = i + 1 < n ? word[i + 1] : (space_after ? ' ' : kUnknown);
      const bool first = i == 0 && line_start;
      bool escape = false;
      switch (c) {
        case '\\':
        case '`':
        case '[':
        case ']':
          escape = true;
          break;
        case '*':
        case '~':
          escape = !(is_blank(prev) && is_blank(next));
          break;
        case '_':
          escape = !((is_wordish(prev) && is_wordish(next)) || (is_blank(prev) && is_blank(next)));
          break;
        case '<':
          escape = next == kUnknown || is_ascii_alpha(next) || next == '/' || next == '!' || next == '?';
          break;
        case '&': {
          // Only what reads as a character reference: "&name;" or "&#123;".
          std::size_t end = i + 1;
          if (end < n && word[end] == '#') ++end;
          while (end < n && (is_ascii_alpha(word[end]) || is_ascii_digit(word[end]))) ++end;
          escape = end > i + 1 && (end < n ? word[end] == ';' : !space_after);
          break;
        }
        case '|':
          escape = f.cell;
          break;
        case '#':
          escape = first || f.heading != 0;
          break;
        case '>':
          escape = first;
          break;
        case '-':
        case '+':
        case '=':
          escape = first && (is_blank(next) || next == kUnknown || next == c);
          break;
        default:
          break;
      }
      if (escape) out += '\\';
      out += c;
      ++i;
    }
  }

  // A link or image address: parentheses are escaped unless balanced, pipes in cells.
  static void append_destination(Flow& f, std::string_view url) {
    int depth = 0;
    bool balanced = true;
    for (char c : url) {
      if (c == '(') ++depth;
      if (c == ')' && --depth < 0) balanced = false;
    }
    balanced = balanced && depth == 0;
    for (char c : url) {
      if (c == '\\' || ((c == '(' || c == ')') && !balanced) || (c == '|' && f.cell)) f.out += '\\';
      if (c == ' ') {
        f.out += "%20";
        continue;
      }
      f.out += c;
    }
  }

  std::optional<std::string> resolve(const std::optional<std::string>& href) const {
    if (!href) return std::nullopt;
    const std::string_view text = trim_ascii(*href);
    if (text.empty()) return std::nullopt;
    auto url = parse_url_or_none(text, base_ ? &*base_ : nullptr);
    if (!url || url->scheme == "javascript") return std::nullopt;
    return url->href();
  }

  void write_image(Flow& f, const html::Element& element) {
    const auto alt = element.attr("alt");
    if (!alt) return;
    const std::string text = collapse_whitespace(*alt);
    if (text.empty() || names_an_image_file(text)) return;
    auto source = element.attr("src");
    if (!source || starts_with_ignore_ascii_case(trim_ascii(*source), "data:")) source = element.attr("data-src");
    const auto url = resolve(source);
    // Inline data is not an address a reader can use, and may be large.
    if (!url || url->starts_with("data:")) return;
    begin_content(f);
    f.out += "![";
    append_escaped(f, text, false);
    f.out += "](";
    append_destination(f, *url);
    f.out += ')';
  }

  // --- Code ------------------------------------------------------------------------------

  void finish_raw() {
    const Raw kind = raw_;
    raw_ = Raw::none;
    Flow& f = flow();
    std::string_view code = raw_text_;
    if (kind == Raw::code) {
      if (trim_ascii(code).empty()) {
        if (!code.empty()) f.pending_space = true;
        return;
      }
      // A fence longer than any run of backticks inside; a space pads code that starts or
      // ends with a backtick, or with spaces at both ends (one of which Markdown drops).
      const std::string fence(longest_run(code, '`') + 1, '`');
      const bool pad = code.front() == '`' || code.back() == '`' || (code.front() == ' ' && code.back() == ' ');
      begin_content(f);
      f.out += fence;
      if (pad) f.out += ' ';
      for (char c : code) {
        if (c == '|' && f.cell) f.out += '\\';
        f.out += c;
      }
      if (pad) f.out += ' ';
      f.out += fence;
      return;
    }
    while (!code.empty() && (code.front() == '\n' || code.front() == '\r')) code.remove_prefix(1);
    while (!code.empty() && is_blank(code.back())) code.remove_suffix(1);
    if (code.empty()) return;
    const std::string fence(std::max<std::size_t>(3, longest_run(code, '`') + 1), '`');
    request_break(f, 2);
    write_line(f, fence + raw_language_);
    while (true) {
      const std::size_t end = code.find('\n');
      std::string_view line = code.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      write_line(f, line);
      if (end == std::string_view::npos) break;
      code.remove_prefix(end + 1);
    }
    write_line(f, fence);
    request_break(f, 2);
    f.structured = true;
  }

  // --- Tables ----------------------------------------------------------------------------

  // A cell's Markdown on one line: its line breaks become spaces.
  static std::string one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\n') {
        line += text[i];
        continue;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      while (i + 1 < text.size() && is_blank(text[i + 1])) ++i;
      line += ' ';
    }
    return line;
  }

  // A text already in Markdown, placed line by line in the current flow.
  static void write_lines(Flow& f, std::string_view text) {
    request_break(f, 2);
    while (true) {
      const std::size_t end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      if (line.empty()) {
        f.pending_break = 2;
      } else {
        write_line(f, line);
      }
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    request_break(f, 2);
  }

  void finish_table() {
    Table table = std::move(tables_.back());
    tables_.pop_back();
    Flow& f = flow();
    std::erase_if(table.rows, [](const auto& row) { return row.empty(); });
    const bool empty = std::all_of(table.rows.begin(), table.rows.end(), [](const auto& row) {
      return std::all_of(row.begin(), row.end(), [](const std::string& cell) { return cell.empty(); });
    });
    if (!table.caption.empty()) write_lines(f, table.caption);
    if (empty) {
      request_break(f, 2);
      return;
    }
    f.structured = true;
    if (table.complex || table.rows.size() < 2 || table.columns < 2) {
      // Layout tables, one-column lists, cells holding lists or code: cell by cell.
      for (const auto& row : table.rows) {
        for (const auto& cell : row) {
          if (!cell.empty()) write_lines(f, cell);
        }
      }
      return;
    }
    request_break(f, 2);
    std::string line;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      line = "|";
      for (std::size_t c = 0; c < table.columns; ++c) {
        line += ' ';
        if (c < table.rows[r].size()) line += one_line(table.rows[r][c]);
        line += " |";
      }
      write_line(f, line);
      if (r == 0) {
        line = "|";
        for (std::size_t c = 0; c < table.columns; ++c) line += " --- |";
        write_line(f, line);
      }
    }
    request_break(f, 2);
  }

  std::optional<Url> base_;
  std::size_t needed_;
  std::array<std::optional<Tag>, html::Element::kKnownTagNumbers> known_tags_{};
  bool done_ = false;
  std::vector<Flow> flows_;  // the page's flow, then the open table cells' flows
  std::vector<Frame> frames_;
  std::vector<Table> tables_;
  std::vector<bool> table_kinds_;  // per open table element: written as a table (or as blocks)
  Raw raw_ = Raw::none;
  std::string raw_text_;
  std::string raw_language_;
  const std::vector<bool>* skipped_ = nullptr;
};

// The page's own base element, when it names one, else the page address. The element
// belongs in the head, which is all that is looked at: a query would walk the whole page.
std::optional<Url> base_url(const html::Document& document, std::string_view page_url) {
  auto page = parse_url_or_none(page_url);
  const auto root = document.root();
  if (!root) return page;
  for (const auto& part : root->children()) {
    if (part.tag_name() != "head") continue;
    for (const auto& element : part.children()) {
      const auto href = element.tag_name() == "base" ? element.attr("href") : std::nullopt;
      if (!href) continue;
      auto declared = parse_url_or_none(trim_ascii(*href), page ? &*page : nullptr);
      if (declared && (declared->scheme == "http" || declared->scheme == "https")) return declared;
      return page;
    }
  }
  return page;
}

}  // namespace

std::string page_markdown(const html::Document& document, const html::Element& block, std::string_view page_url,
                          std::size_t needed) {
  return page_markdown(document, std::span(&block, 1), nullptr, page_url, needed);
}

std::string page_markdown(const html::Document& document, std::span<const html::Element> blocks,
                          const std::vector<bool>* skipped, std::string_view page_url, std::size_t needed,
                          std::string_view opening) {
  MarkdownWriter writer(base_url(document, page_url), needed, skipped);
  writer.open_with(opening);
  for (const auto& block : blocks) block.visit(writer);
  return writer.finish();
}

std::string text_markdown(std::string_view text, std::size_t needed, std::string_view opening) {
  MarkdownWriter writer(std::nullopt, needed, nullptr);
  writer.open_with(opening);
  writer.write_paragraphs(text);
  return writer.finish();
}

}  // namespace discovery
