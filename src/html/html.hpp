#pragma once
// HTML5 documents and CSS selector queries. The only place that includes modest.
// Parsing never fails; an invalid selector matches nothing. Queries return elements in
// document order without repeats, also for selector lists.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery::html {

struct Tree;  // owns the parsed document; elements keep it alive

class Element {
 public:
  [[nodiscard]] std::string tag_name() const;  // lower-case, e.g. "a"
  [[nodiscard]] std::optional<std::string> attr(std::string_view name) const;
  // Descendant text nodes in document order, each as written (entities decoded).
  [[nodiscard]] std::vector<std::string> text_pieces() const;
  // All descendant text nodes concatenated, script and style text included.
  [[nodiscard]] std::string text() const;
  // Descendant text nodes outside script, style and template elements: what a reader sees.
  [[nodiscard]] std::vector<std::string> readable_text_pieces() const;
  // Descendants (not the element itself) matching the selector, in document order.
  [[nodiscard]] std::vector<Element> select(std::string_view selector) const;
  [[nodiscard]] std::optional<Element> select_first(std::string_view selector) const;
  [[nodiscard]] std::optional<Element> parent() const;  // parent element, if any
  [[nodiscard]] std::vector<Element> children() const;  // child elements

  bool operator==(const Element& other) const { return node_ == other.node_; }

 private:
  friend class Document;
  friend struct Tree;
  Element(std::shared_ptr<Tree> tree, void* node) : tree_(std::move(tree)), node_(node) {}
  std::shared_ptr<Tree> tree_;
  void* node_;
};

class Document {
 public:
  static Document parse(std::string_view html);

  // Elements of the whole document matching the selector, in document order.
  [[nodiscard]] std::vector<Element> select(std::string_view selector) const;
  [[nodiscard]] std::optional<Element> select_first(std::string_view selector) const;
  [[nodiscard]] std::optional<Element> root() const;  // the html element

 private:
  explicit Document(std::shared_ptr<Tree> tree) : tree_(std::move(tree)) {}
  std::shared_ptr<Tree> tree_;
};

}  // namespace discovery::html
