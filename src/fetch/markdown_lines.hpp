#pragma once
// The Markdown writer's lines and breaks: one stream of Markdown with the containers
// (list items, quotes) whose prefixes start its lines, the emphasis and links open in it,
// and the break or space still owed before the next content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace discovery::markdown {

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
class Flow {
 public:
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

  // Asks for a line break (1) or a blank line (2) before whatever comes next. Open
  // emphasis and links are closed at the end of the current line; they open again with
  // the next text. In a heading, which must stay on one line, a break is a space.
  void request_break(int level);
  // A <br>: a hard line break; two in a row end the paragraph.
  void line_break();
  // Before any text or inline markup: the pending break or space, the line's prefix and
  // the heading lead, then the openers of emphasis and links that enclose it.
  void begin_content();
  // A whole line of its own (rules, code fences and lines, table rows), written as is.
  void write_line(std::string_view line);
  // A text already in Markdown, placed line by line.
  void write_lines(std::string_view text);
  // A word of text, escaped, after what must come before it.
  void write_word(std::string_view word, bool space_after);
  // Text escaped for where it stands (line start, cell, heading), with nothing before it.
  void write_escaped(std::string_view text, bool space_after);
  // A link or image address, escaped for where it stands.
  void write_destination(std::string_view url);
  // The closing markup of an open marker (emphasis, or a link with its address).
  void write_closer(Marker& m);
  // Closes every open marker, innermost first, at the end of a line.
  void close_markers();
  // Closes the innermost marker and forgets it.
  void close_marker();

 private:
  void write_prefix();
  void write_blank_prefix();
  void new_line(int level);
};

}  // namespace discovery::markdown
