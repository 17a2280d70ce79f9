#pragma once
// The readable content of a page: what a person reads of it, without the page's furniture
// (navigation, menus, share bars, related lists, comments, notices). Found in named
// phases over the parsed tree, their rules kept as data (readable.cpp):
//   prune     what no reader reads, by tag, role, name (class and id words) or hiding;
//   score     containers by the paragraphs they hold, and pick the best with the
//             siblings that read as part of it;
//   clean     inside it, blocks whose link density or shape says list of links or widget;
//   fall back to the page's own copy of its article (JSON-LD articleBody) or the pruned
//             selector block when the winner is short.
// Pure; one walk over the page, linear in its size.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/html.hpp"

namespace discovery {

struct ReadableContent {
  // The blocks to read, in document order; empty when `text` holds the content instead.
  std::vector<html::Element> blocks;
  // By node position: the element is left out, with its subtree.
  std::vector<bool> skipped;
  // The page's own plain-text copy of its article, when that reads better than its markup.
  std::string text;
};

// `article_body` is the page's own plain-text copy of its article (JSON-LD articleBody),
// if it has one: taken when the markup yields much less.
ReadableContent extract_readable(const html::Document& document, std::string_view article_body = {});

}  // namespace discovery
