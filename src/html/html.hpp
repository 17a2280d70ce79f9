#pragma once
// HTML5 documents and CSS selector queries. The only place that includes modest.
// Parsing never fails; an invalid selector matches nothing. Queries return elements in
// document order without repeats, also for selector lists.
//
// Threads: any number of threads may parse and query at once (each thread uses its own
// parser instances). One Document, and the Elements taken from it, belong to one thread
// at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace discovery::html {

struct Tree;  // owns the parsed document; elements keep it alive
class Element;

// A walk over a subtree in document order (see Element::visit). Work that must stay linear
// in the page, such as measuring the text of nested matches, is done in one walk instead
// of one text gathering per match.
class NodeVisitor {
 public:
  virtual ~NodeVisitor() = default;
  // Before the element's subtree; false skips the subtree (leave is still called).
  virtual bool enter(const Element& element) = 0;
  virtual void leave(const Element& element) = 0;
  // A text node, as written (entities decoded), with its place in document order.
  virtual void text(std::string_view text, std::uint32_t position) = 0;
  // False for a walk that looks at elements only: its text nodes are then not read out.
  [[nodiscard]] virtual bool reads_text() const { return true; }
};

// Bounds on the work of one parse. The HTML5 tree builder walks the stack of open
// elements for many tags, so a hostile page of deeply nested tags costs time that grows
// with the square of its size. The parser charges each token the current depth of that
// stack (plus the list of active formatting elements); once the budget is spent the rest
// of the input is dropped. Ordinary pages use well under 1% of the default, while 10,000
// nested blocks fit and a 1.5 MB page of nested blocks is cut off within a second.
struct ParseLimits {
  std::uint64_t work_budget = 200'000'000;
};

// Loads the parser library now instead of at the first parse: for a caller with time to
// spare before pages arrive (a search while its requests are out), so that the first page
// does not wait for it. A library that cannot be loaded is still reported by the parse that
// needed it, with the same message.
void preload();

class Element {
 public:
  [[nodiscard]] std::string tag_name() const;  // lower-case, e.g. "a"
  // A number for the tag name, the same for every element of that name in one document and
  // below kKnownTagNumbers for the names HTML defines: a cheap key for work per element.
  [[nodiscard]] std::uint32_t tag_number() const;
  static constexpr std::uint32_t kKnownTagNumbers = 256;
  // The first attribute of that name (ASCII case-insensitive), entities decoded.
  [[nodiscard]] std::optional<std::string> attr(std::string_view name) const;
  // The same without a copy: a view into the document, valid while the document lives.
  // For work per element over a whole page (scoring a page reads every class and id).
  [[nodiscard]] std::optional<std::string_view> attr_view(std::string_view name) const;
  // Every attribute in document order, as views into the document (names as written), in
  // one pass: for work that reads several attributes of every element of a page.
  void each_attribute(const std::function<void(std::string_view name, std::string_view value)>& visit) const;
  // Descendant text nodes in document order, each as written (entities decoded).
  [[nodiscard]] std::vector<std::string> text_pieces() const;
  // All descendant text nodes concatenated, script and style text included.
  [[nodiscard]] std::string text() const;
  // Descendant text nodes outside script, style and template elements: what a reader sees.
  [[nodiscard]] std::vector<std::string> readable_text_pieces() const;
  // The same pieces handed to `sink` one by one as the walk meets them, without copying
  // them; the walk stops when `sink` returns false.
  void each_readable_text(const std::function<bool(std::string_view)>& sink) const;
  // Descendants (not the element itself) matching the selector, in document order.
  // The selector is matched within this element's subtree, the element included: in
  // "div a" the div may be this element or one inside it, not one of its ancestors.
  [[nodiscard]] std::vector<Element> select(std::string_view selector) const;
  [[nodiscard]] std::optional<Element> select_first(std::string_view selector) const;
  [[nodiscard]] std::optional<Element> parent() const;  // parent element, if any
  [[nodiscard]] std::vector<Element> children() const;  // child elements

  // Place in document order. Every node of a document (elements and text) is numbered in
  // one pre-order walk when it is parsed; an element's subtree, the element included,
  // holds the numbers [position(), subtree_end()).
  [[nodiscard]] std::uint32_t position() const;
  [[nodiscard]] std::uint32_t subtree_end() const;
  // Script, style and template elements: none of their text is what a reader sees.
  [[nodiscard]] bool hides_text() const;

  // Walks this element and its subtree in document order, without recursion. The Element
  // handed to the visitor is valid for that call only (copy it to keep it).
  void visit(NodeVisitor& visitor) const;

  bool operator==(const Element& other) const { return node_ == other.node_; }

 private:
  friend class Document;
  friend struct Tree;
  Element(std::shared_ptr<Tree> tree, void* node) : tree_(std::move(tree)), node_(node) {}
  std::shared_ptr<Tree> tree_;
  void* node_;
};

// Bytes of text nodes that this thread has read out of documents so far (text pieces,
// element texts, visits). A measure of work: a page's text should be read a bounded
// number of times, however its elements nest.
std::uint64_t text_bytes_read();

// Parsing drops NUL bytes (a browser ignores them in text, and myhtml's own dropping of
// several NULs in one text run loses the bytes after them, cutting characters in half) and
// repairs bytes that are not UTF-8, so everything read from a document is valid UTF-8.
class Document {
 public:
  static Document parse(std::string_view html);
  static Document parse(std::string_view html, const ParseLimits& limits);

  // Elements of the whole document matching the selector, in document order.
  [[nodiscard]] std::vector<Element> select(std::string_view selector) const;
  [[nodiscard]] std::optional<Element> select_first(std::string_view selector) const;
  [[nodiscard]] std::optional<Element> root() const;  // the html element
  // Which of these tag names, and which of these words inside a class or id value (ASCII
  // case aside), occur anywhere in the document, found in one pass over the tree. A
  // selector built of one of them matches nothing when it does not occur, so callers that
  // try many selectors in turn skip those queries (each is a walk of the whole tree).
  struct Occurrences {
    std::vector<bool> tags;
    std::vector<bool> words;
  };
  [[nodiscard]] Occurrences occurrences(std::span<const std::string_view> tags,
                                        std::span<const std::string_view> words) const;
  // Nodes of the document (elements, text, comments): every position() is below it, so
  // work that marks nodes can size one flat table by it.
  [[nodiscard]] std::uint32_t node_count() const;
  // True when the parse stopped at the work budget and the end of the input was dropped.
  [[nodiscard]] bool truncated() const;

 private:
  explicit Document(std::shared_ptr<Tree> tree) : tree_(std::move(tree)) {}
  std::shared_ptr<Tree> tree_;
};

}  // namespace discovery::html
