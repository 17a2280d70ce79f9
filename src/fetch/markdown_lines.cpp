#include "fetch/markdown_lines.hpp"

#include <algorithm>

#include "fetch/markdown_escape.hpp"

namespace discovery::markdown {

void Flow::request_break(int level) {
  if (heading != 0) {
    pending_space = true;
    return;
  }
  if (!started) return;
  close_markers();
  // Just inside a list item or quote, its own line break is all that is needed.
  if (!containers.empty() && containers.back().fresh) return;
  pending_break = std::max(pending_break, level);
  if (level > 1) hard_break = false;
}

void Flow::line_break() {
  if (heading != 0) {
    pending_space = true;
    return;
  }
  if (!started || (!containers.empty() && containers.back().fresh)) return;
  if (pending_break == 0) {
    pending_break = 1;
    hard_break = true;
  } else if (pending_break == 1 && hard_break) {
    pending_break = 2;  // two line breaks in a row end the paragraph
    hard_break = false;
  }
}

void Flow::write_prefix() {
  for (Container& c : containers) {
    c.fresh = false;
    if (c.quote) {
      out += "> ";
    } else if (!c.marker_written) {
      out += c.marker;
      c.marker_written = true;
    } else {
      out.append(c.marker.size(), ' ');
    }
  }
  line_start = true;
}

// The prefix of an empty line between blocks: the quote marks of the containers it lies
// inside (not of one that starts after it), without trailing spaces.
void Flow::write_blank_prefix() {
  const std::size_t before = out.size();
  for (const Container& c : containers) {
    if (c.fresh) break;
    if (c.quote) {
      out += "> ";
    } else {
      out.append(c.marker.size(), ' ');
    }
  }
  while (out.size() > before && out.back() == ' ') out.pop_back();
}

// Ends the current line as asked (at least with a line break) and starts the next.
void Flow::new_line(int level) {
  if (started) {
    if (level == 1 && hard_break) out += "  ";
    out += '\n';
    if (level > 1) {
      write_blank_prefix();
      out += '\n';
    }
  }
  write_prefix();
  pending_break = 0;
  hard_break = false;
  pending_space = false;
  started = true;
}

void Flow::begin_content() {
  if (!started || pending_break > 0) {
    new_line(pending_break);
  } else if (pending_space) {
    out += ' ';
    pending_space = false;
  }
  if (heading_lead) {
    out.append(static_cast<std::size_t>(heading), '#');
    out += ' ';
    heading_lead = false;
    line_start = false;
  }
  for (Marker& m : markers) {
    if (m.open) continue;
    if (m.kind == Marker::link && !out.empty() && out.back() == '!') {
      // "!" and a link would read as an image. Nothing is final yet (see the writer's check_enough):
      // the "!" is the last byte written and lies within the piece asked for.
      out.back() = '\\';
      out += '!';
    }
    out += m.kind == Marker::bold ? "**" : m.kind == Marker::italic ? "*" : "[";
    m.open = m.used = true;
    line_start = false;
  }
}

void Flow::write_line(std::string_view line) {
  new_line(std::max(pending_break, 1));
  if (line.empty()) {
    while (!out.empty() && out.back() == ' ') out.pop_back();  // no trailing blanks
  }
  out += line;
  line_start = false;
}

void Flow::write_closer(Marker& m) {
  if (!m.open) return;
  m.open = false;
  if (m.kind != Marker::link) {
    out += m.kind == Marker::bold ? "**" : "*";
    return;
  }
  out += "](";
  append_destination(out, m.url, cell);
  out += ')';
}

void Flow::close_markers() {
  for (auto m = markers.rbegin(); m != markers.rend(); ++m) write_closer(*m);
}

void Flow::close_marker() {
  write_closer(markers.back());
  markers.pop_back();
}

void Flow::write_word(std::string_view word, bool space_after) {
  begin_content();
  write_escaped(word, space_after);
}

void Flow::write_lines(std::string_view text) {
  request_break(2);
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.empty()) {
      pending_break = 2;
    } else {
      write_line(line);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  request_break(2);
}

void Flow::write_escaped(std::string_view text, bool space_after) {
  const EscapeContext at{.line_start = line_start, .cell = cell, .heading = heading != 0};
  line_start = false;
  append_escaped(out, text, space_after, at);
}

void Flow::write_destination(std::string_view url) { append_destination(out, url, cell); }

}  // namespace discovery::markdown
