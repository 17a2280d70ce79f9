#include "fetch/page_markdown.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "common/url.hpp"
#include "fetch/markdown_escape.hpp"
#include "fetch/markdown_lines.hpp"
#include "fetch/markdown_tags.hpp"
#include "fetch/text_scan.hpp"

namespace discovery {
namespace {

using namespace markdown;

// Nesting that still shapes the output. Deeper lists and quotes are written as plain
// blocks, so a line's prefix stays short however deep a hostile page nests; tables inside
// table cells deeper than this are written as plain blocks, so no text is copied more
// than a few times; wider tables are written cell by cell.
constexpr std::size_t kMaxContainers = 16;
constexpr std::size_t kMaxTables = 4;
constexpr std::size_t kMaxColumns = 64;
// Output space taken at the start: enough for a usual piece without growing.
constexpr std::size_t kReserveLimit = 256 * 1024;

// A table as its cells are read: written when it is complete, as a pipe table or as blocks.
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
    f.close_marker();
    f.request_break(2);
  }

  // Plain text as paragraphs, one for each of its lines that holds a word.
  void write_paragraphs(std::string_view text) {
    while (!text.empty() && !done_) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      write_text(text.substr(0, end));
      flow().request_break(2);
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
      if (word != std::string_view::npos) f.write_word(text.substr(word, at - word), true);
      word = std::string_view::npos;
      f.pending_space = true;
    });
    if (word != std::string_view::npos) f.write_word(text.substr(word), false);
  }

  Frame open(const html::Element& element) {
    const Tag tag = tags_.of(element);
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
        f.request_break(2);
        return Frame::block;
      case Tag::line:
        f.request_break(1);
        return Frame::line;
      case Tag::heading:
        if (f.heading != 0) return Frame::none;
        f.request_break(2);
        f.heading = element.tag_name()[1] - '0';
        f.heading_lead = true;
        f.structured = true;
        return Frame::heading;
      case Tag::list:
      case Tag::ordered:
        if (f.heading != 0) return Frame::none;
        if (f.containers.size() >= kMaxContainers) {
          f.request_break(2);
          return Frame::block;
        }
        // A list inside an item follows the item's text on the next line.
        f.request_break(!f.containers.empty() && !f.containers.back().quote ? 1 : 2);
        f.lists.push_back(List{tag == Tag::ordered, tag == Tag::ordered ? list_start(element) : 1, 0});
        f.structured = true;
        return Frame::list;
      case Tag::item:
        return open_item(f);
      case Tag::quote:
        if (f.heading != 0) return Frame::none;
        if (f.containers.size() >= kMaxContainers) {
          f.request_break(2);
          return Frame::block;
        }
        f.request_break(2);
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
        f.line_break();
        return Frame::none;
      case Tag::hr:
        if (f.heading != 0) return Frame::none;
        f.request_break(2);
        f.write_line("---");
        f.request_break(2);
        f.structured = true;
        return Frame::none;
      case Tag::table:
        if (f.heading != 0 || tables_.size() >= kMaxTables) {
          f.request_break(2);
          table_kinds_.push_back(false);
          return Frame::plain_table;
        }
        f.request_break(2);
        tables_.emplace_back();
        table_kinds_.push_back(true);
        return Frame::table;
      case Tag::row:
        if (!in_table()) {
          f.request_break(1);
          return Frame::line;
        }
        tables_.back().rows.emplace_back();
        return Frame::row;
      case Tag::cell:
      case Tag::caption: {
        if (!in_table() || (tag == Tag::cell && tables_.back().rows.empty())) {
          f.request_break(tag == Tag::cell ? 1 : 2);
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
        flow().request_break(2);
        return;
      case Frame::line:
        flow().request_break(1);
        return;
      case Frame::heading: {
        Flow& f = flow();
        f.heading = 0;
        f.heading_lead = false;
        f.request_break(2);
        return;
      }
      case Frame::list:
        flow().lists.pop_back();
        flow().request_break(2);
        return;
      case Frame::item:
        flow().containers.pop_back();
        flow().request_break(1);
        return;
      case Frame::quote:
        flow().containers.pop_back();
        flow().request_break(2);
        return;
      case Frame::raw:
        finish_raw();
        return;
      case Frame::bold:
      case Frame::italic: {
        Flow& f = flow();
        int& depth = frame == Frame::bold ? f.bold : f.italic;
        if (--depth == 0) f.close_marker();
        return;
      }
      case Frame::link: {
        Flow& f = flow();
        --f.links;
        Marker link = std::move(f.markers.back());
        f.markers.pop_back();
        if (link.used) {
          f.write_closer(link);
        } else if (link.url != f.last_link) {
          // A link without text (an icon, an image without alt text) still shows where it
          // goes, unless the link just before went there too.
          f.begin_content();
          f.out += '<';
          f.write_destination(link.url);
          f.out += '>';
        }
        f.last_link = std::move(link.url);
        return;
      }
      case Frame::plain_table:
        table_kinds_.pop_back();
        flow().request_break(2);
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
      f.request_break(1);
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
    f.request_break(1);
    f.containers.push_back(std::move(item));
    f.structured = true;
    return Frame::item;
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
    f.begin_content();
    f.out += "![";
    f.write_escaped(text, false);
    f.out += "](";
    f.write_destination(*url);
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
      f.begin_content();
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
    f.request_break(2);
    f.write_line(fence + raw_language_);
    while (true) {
      const std::size_t end = code.find('\n');
      std::string_view line = code.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      f.write_line(line);
      if (end == std::string_view::npos) break;
      code.remove_prefix(end + 1);
    }
    f.write_line(fence);
    f.request_break(2);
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

  void finish_table() {
    Table table = std::move(tables_.back());
    tables_.pop_back();
    Flow& f = flow();
    std::erase_if(table.rows, [](const auto& row) { return row.empty(); });
    const bool empty = std::all_of(table.rows.begin(), table.rows.end(), [](const auto& row) {
      return std::all_of(row.begin(), row.end(), [](const std::string& cell) { return cell.empty(); });
    });
    if (!table.caption.empty()) f.write_lines(table.caption);
    if (empty) {
      f.request_break(2);
      return;
    }
    f.structured = true;
    if (table.complex || table.rows.size() < 2 || table.columns < 2) {
      // Layout tables, one-column lists, cells holding lists or code: cell by cell.
      for (const auto& row : table.rows) {
        for (const auto& cell : row) {
          if (!cell.empty()) f.write_lines(cell);
        }
      }
      return;
    }
    f.request_break(2);
    std::string line;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      line = "|";
      for (std::size_t c = 0; c < table.columns; ++c) {
        line += ' ';
        if (c < table.rows[r].size()) line += one_line(table.rows[r][c]);
        line += " |";
      }
      f.write_line(line);
      if (r == 0) {
        line = "|";
        for (std::size_t c = 0; c < table.columns; ++c) line += " --- |";
        f.write_line(line);
      }
    }
    f.request_break(2);
  }

  std::optional<Url> base_;
  std::size_t needed_;
  TagTable tags_;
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
