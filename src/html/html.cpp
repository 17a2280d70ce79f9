// HTML documents on myhtml (parser), mycss (selector parser) and the modest finder
// (selector matching). Only myhtml.h, mycss.h, the finder header and the small headers
// they build on are included: the api.h headers of the three libraries declare the
// same types again and clash. The library (libmodest, all three in one) is loaded when
// the first document is parsed (common/shared_library.hpp).
#include "html/html.hpp"

#include <modest/finder/finder.h>
#include <mycss/an_plus_b.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <mycss/selectors/list.h>
#include <mycss/selectors/value.h>
#include <myhtml/callback.h>
#include <myhtml/myhtml.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "common/shared_library.hpp"
#include "common/text.hpp"

namespace discovery::html {
namespace {

struct ModestFunctions {
  decltype(&myhtml_create) create_parser = nullptr;
  decltype(&myhtml_init) init_parser = nullptr;
  decltype(&myhtml_destroy) destroy_parser = nullptr;
  decltype(&myhtml_tree_create) tree_create = nullptr;
  decltype(&myhtml_tree_init) tree_init = nullptr;
  decltype(&myhtml_tree_destroy) tree_destroy = nullptr;
  decltype(&myhtml_tree_get_document) tree_get_document = nullptr;
  decltype(&myhtml_tree_get_node_html) tree_get_node_html = nullptr;
  decltype(&myhtml_callback_before_token_done_set) callback_before_token_done_set = nullptr;
  decltype(&myhtml_parse) parse = nullptr;
  decltype(&myhtml_node_text) node_text = nullptr;
  decltype(&myhtml_tag_name_by_id) tag_name_by_id = nullptr;
  decltype(&myhtml_node_attribute_first) node_attribute_first = nullptr;
  decltype(&myhtml_attribute_next) attribute_next = nullptr;
  decltype(&myhtml_attribute_key) attribute_key = nullptr;
  decltype(&myhtml_attribute_value) attribute_value = nullptr;
  decltype(&myhtml_collection_destroy) collection_destroy = nullptr;
  decltype(&mycss_create) create_css = nullptr;
  decltype(&mycss_init) init_css = nullptr;
  decltype(&mycss_destroy) destroy_css = nullptr;
  decltype(&mycss_entry_create) entry_create = nullptr;
  decltype(&mycss_entry_init) entry_init = nullptr;
  decltype(&mycss_entry_destroy) entry_destroy = nullptr;
  decltype(&mycss_entry_selectors) entry_selectors = nullptr;
  decltype(&mycss_selectors_parse) selectors_parse = nullptr;
  decltype(&mycss_selectors_list_destroy) selectors_list_destroy = nullptr;
  decltype(&modest_finder_create_simple) finder_create_simple = nullptr;
  decltype(&modest_finder_destroy) finder_destroy = nullptr;
  decltype(&modest_finder_by_selectors_list) finder_by_selectors_list = nullptr;
};

void bind_modest(SharedLibrary& lib, ModestFunctions& f) {
  lib.bind(f.create_parser, "myhtml_create");
  lib.bind(f.init_parser, "myhtml_init");
  lib.bind(f.destroy_parser, "myhtml_destroy");
  lib.bind(f.tree_create, "myhtml_tree_create");
  lib.bind(f.tree_init, "myhtml_tree_init");
  lib.bind(f.tree_destroy, "myhtml_tree_destroy");
  lib.bind(f.tree_get_document, "myhtml_tree_get_document");
  lib.bind(f.tree_get_node_html, "myhtml_tree_get_node_html");
  lib.bind(f.callback_before_token_done_set, "myhtml_callback_before_token_done_set");
  lib.bind(f.parse, "myhtml_parse");
  lib.bind(f.node_text, "myhtml_node_text");
  lib.bind(f.tag_name_by_id, "myhtml_tag_name_by_id");
  lib.bind(f.node_attribute_first, "myhtml_node_attribute_first");
  lib.bind(f.attribute_next, "myhtml_attribute_next");
  lib.bind(f.attribute_key, "myhtml_attribute_key");
  lib.bind(f.attribute_value, "myhtml_attribute_value");
  lib.bind(f.collection_destroy, "myhtml_collection_destroy");
  lib.bind(f.create_css, "mycss_create");
  lib.bind(f.init_css, "mycss_init");
  lib.bind(f.destroy_css, "mycss_destroy");
  lib.bind(f.entry_create, "mycss_entry_create");
  lib.bind(f.entry_init, "mycss_entry_init");
  lib.bind(f.entry_destroy, "mycss_entry_destroy");
  lib.bind(f.entry_selectors, "mycss_entry_selectors");
  lib.bind(f.selectors_parse, "mycss_selectors_parse");
  lib.bind(f.selectors_list_destroy, "mycss_selectors_list_destroy");
  lib.bind(f.finder_create_simple, "modest_finder_create_simple");
  lib.bind(f.finder_destroy, "modest_finder_destroy");
  lib.bind(f.finder_by_selectors_list, "modest_finder_by_selectors_list");
}

// Debian 12's libmodest0; the package names it in Depends. Only code that holds a parsed
// tree (or is making one) calls this after the first parse, so the throw when the library
// is missing comes from Document::parse.
const ModestFunctions& modest() {
  static const auto library = load_library<ModestFunctions>("modest", "libmodest.so.0", bind_modest);
  return library.get();
}

// One set of library instances per thread. myhtml, a mycss entry and a finder each keep
// working state between calls, so no two threads may share one; single-thread parse mode
// keeps myhtml from starting worker threads of its own. A tree keeps a pointer to the
// myhtml instance it was made with, so it also holds a reference to that thread's
// instances: a Document may outlive the thread that parsed it.
struct Engine {
  myhtml_t* myhtml = nullptr;
  mycss_t* mycss = nullptr;
  mycss_entry_t* css_entry = nullptr;
  modest_finder_t* finder = nullptr;
  bool ready = false;

  const ModestFunctions& f;

  explicit Engine(const ModestFunctions& functions) : f(functions) {
    myhtml = f.create_parser();
    if (myhtml == nullptr) return;
    if (f.init_parser(myhtml, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) return;
    mycss = f.create_css();
    if (mycss == nullptr || f.init_css(mycss) != MyCSS_STATUS_OK) return;
    css_entry = f.entry_create();
    if (css_entry == nullptr || f.entry_init(mycss, css_entry) != MyCSS_STATUS_OK) return;
    finder = f.finder_create_simple();
    ready = finder != nullptr;
  }
  ~Engine() {
    if (finder != nullptr) f.finder_destroy(finder, true);
    if (css_entry != nullptr) f.entry_destroy(css_entry, true);
    if (mycss != nullptr) f.destroy_css(mycss, true);
    if (myhtml != nullptr) f.destroy_parser(myhtml);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

std::shared_ptr<Engine> thread_engine() {
  thread_local std::shared_ptr<Engine> engine;
  if (!engine) {
    auto created = std::make_shared<Engine>(modest());
    if (created->ready) engine = std::move(created);
  }
  return engine;
}

using Node = myhtml_tree_node_t;

Node* as_node(void* node) { return static_cast<Node*>(node); }

bool is_element(const Node* node) {
  switch (node->tag_id) {
    case MyHTML_TAG__UNDEF:  // the document node
    case MyHTML_TAG__TEXT:
    case MyHTML_TAG__COMMENT:
    case MyHTML_TAG__DOCTYPE:
    case MyHTML_TAG__END_OF_FILE:
      return false;
    default:
      return true;
  }
}

// Text a reader never sees. Checked by tag alone, so an SVG <script> or <style> counts too.
bool node_hides_text(const Node* node) {
  const auto tag = node->tag_id;
  return tag == MyHTML_TAG_SCRIPT || tag == MyHTML_TAG_STYLE || tag == MyHTML_TAG_TEMPLATE;
}

// Pre-order walk of the descendants of `root`, without recursion: hostile pages nest
// tens of thousands of elements deep. `visit` says whether to enter the node, pass it
// or end the walk.
enum class Walk { enter, pass, stop };
template <class Visit>
void walk_descendants(Node* root, Visit visit) {
  Node* node = root->child;
  while (node != nullptr) {
    const Walk next = visit(node);
    if (next == Walk::stop) return;
    if (next == Walk::enter && node->child != nullptr) {
      node = node->child;
      continue;
    }
    while (node != root && node->next == nullptr) node = node->parent;
    if (node == root) break;
    node = node->next;
  }
}

// Each node's user-data slot (the finder does not use it) holds its place in document
// order, numbered at parse time: the pre-order number in the low 32 bits and the number
// just past its subtree in the high 32 bits.
std::uint32_t node_position(const Node* node) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(node->data));
}
std::uint32_t node_subtree_end(const Node* node) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(node->data) >> 32);
}

thread_local std::uint64_t bytes_read = 0;

std::string_view node_text(Node* node) {
  std::size_t length = 0;
  const char* text = modest().node_text(node, &length);
  if (text == nullptr) return {};
  bytes_read += length;
  return {text, length};
}

// --- Parse work budget ---------------------------------------------------------------

struct ParseBudget {
  std::uint64_t left;
  bool spent = false;
};

// Called by myhtml before the tree builder sees each token. Once the budget is spent,
// every further token except end-of-file is turned into a comment: the tokenizer still
// runs through the input (linear), but the tree builder only appends comments, which no
// query or text extraction looks at. The end-of-file token passes, so the open elements
// are closed normally. myhtml stores the return value as the next context.
void* charge_token(myhtml_tree_t* tree, myhtml_token_node_t* token, void* context) {
  auto* budget = static_cast<ParseBudget*>(context);
  if (token->tag_id == MyHTML_TAG__END_OF_FILE) return context;
  if (!budget->spent) {
    const std::uint64_t cost = 1 + tree->open_elements->length + tree->active_formatting->length;
    if (cost <= budget->left) {
      budget->left -= cost;
      return context;
    }
    budget->spent = true;
  }
  token->tag_id = MyHTML_TAG__COMMENT;
  const auto end_tag_bits = MyHTML_TOKEN_TYPE_CLOSE | MyHTML_TOKEN_TYPE_CLOSE_SELF;
  token->type = static_cast<myhtml_token_type>(token->type & ~end_tag_bits);
  return context;
}

// --- Selectors -------------------------------------------------------------------------

bool prepare_list(mycss_selectors_list_t* list, int depth);

// Checks one parsed selector entry and adjusts it for the finder. mycss accepts some
// broken selectors without flagging them (":not(" gives a function with no argument list,
// "div[" and "a." leave an entry of undefined type) and the finder then reads through
// null pointers, so every entry is checked before matching and only what the finder
// implements is let through.
bool prepare_entry(mycss_selectors_entry_t* entry, int depth) {
  if ((entry->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD) != 0) return false;
  if (entry->combinator >= MyCSS_SELECTORS_COMBINATOR_COLUMN) return false;
  switch (entry->type) {
    case MyCSS_SELECTORS_TYPE_ELEMENT:
    case MyCSS_SELECTORS_TYPE_ID:
    case MyCSS_SELECTORS_TYPE_CLASS:
      return entry->key != nullptr && entry->key->data != nullptr;
    case MyCSS_SELECTORS_TYPE_ATTRIBUTE: {
      if (entry->key == nullptr || entry->key->data == nullptr) return false;
      if (entry->value == nullptr) return true;  // [name]
      auto* attribute = mycss_selector_value_attribute(entry->value);
      if (attribute->value == nullptr || attribute->match >= MyCSS_SELECTORS_MATCH_LAST_ENTRY) return false;
      // The finder reads the "i" flag the wrong way round: without it, it compares values
      // ignoring case ([href^="magnet:?"] would take "MAGNET:?"), and with it, exactly.
      // Swapping the flag gives CSS's meaning: exact unless "i" is written.
      attribute->mod = attribute->mod == MyCSS_SELECTORS_MOD_I ? MyCSS_SELECTORS_MOD_UNDEF : MyCSS_SELECTORS_MOD_I;
      return true;
    }
    case MyCSS_SELECTORS_TYPE_PSEUDO_CLASS:
      return entry->sub_type > MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_UNKNOWN &&
             entry->sub_type < MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_LAST_ENTRY;
    case MyCSS_SELECTORS_TYPE_PSEUDO_CLASS_FUNCTION:
      switch (entry->sub_type) {
        case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_NOT:
        case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_HAS:
        case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_MATCHES:
          return prepare_list(static_cast<mycss_selectors_list_t*>(entry->value), depth + 1);
        case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_NTH_CHILD:
        case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_NTH_LAST_CHILD:
        case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_NTH_OF_TYPE:
        case MyCSS_SELECTORS_SUB_TYPE_PSEUDO_CLASS_FUNCTION_NTH_LAST_OF_TYPE: {
          auto* formula = static_cast<mycss_an_plus_b_entry_t*>(entry->value);
          if (formula == nullptr || formula->is_broken) return false;
          return formula->of == nullptr || prepare_list(formula->of, depth + 1);
        }
        default:
          return false;  // :contains, :lang, :dir, :drop, :current, column functions
      }
    default:
      return false;  // undefined entries and pseudo-elements, which never match an element
  }
}

bool prepare_list(mycss_selectors_list_t* list, int depth) {
  constexpr int kMaxNesting = 16;
  if (list == nullptr || depth > kMaxNesting || (list->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD) != 0 ||
      list->entries_list == nullptr || list->entries_list_length == 0) {
    return false;
  }
  for (std::size_t i = 0; i < list->entries_list_length; ++i) {
    mycss_selectors_entry_t* entry = list->entries_list[i].entry;
    if (entry == nullptr) return false;
    for (; entry != nullptr; entry = entry->next) {
      if (!prepare_entry(entry, depth)) return false;
    }
  }
  return true;
}

// A strict check of the selector text before mycss sees it. mycss's error recovery is
// unsafe: a brace inside a function argument (":not({"), or a broken attribute selector
// followed by more brackets ("[o!]]", "[h=f[#o]]"), makes it loop forever, and ":dir(ltr)"
// makes it free an invalid pointer. So only this grammar is let through, a subset of CSS
// selectors that covers what the program writes:
//   list      = complex ("," complex)*
//   complex   = compound (combinator compound)*      combinator = ">" | "+" | "~" | spaces
//   compound  = (name | "*")? ("#" name | "." name | attribute | ":" pseudo)*, not empty
//   attribute = "[" name (("=" | "^=" | "$=" | "*=" | "~=" | "|=") (name | string) ("i" | "s")?)? "]"
//   pseudo    = name | ("not" | "matches" | "has") "(" list ")"
//             | ("nth-child" | "nth-last-child" | "nth-of-type" | "nth-last-of-type") "(" an+b ("of" list)? ")"
// Names are CSS identifiers without escapes; strings are quoted, may hold escapes, and end
// on the line. Spaces are allowed where CSS allows them; inside :has() a selector may
// start with a combinator. Stricter than CSS in one more way: a bracket left open at the
// end ("[lang", ":not(p") is refused rather than closed.
class SelectorSyntax {
 public:
  explicit SelectorSyntax(std::string_view text) : text_(text) {}

  bool valid() {
    if (!is_valid_utf8(text_)) return false;
    skip_spaces();
    if (!list(false)) return false;
    skip_spaces();
    return pos_ == text_.size();
  }

 private:
  static constexpr int kMaxNesting = 8;

  static bool name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
  }
  static bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-'; }
  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool skip_spaces() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && space(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  bool name(std::string_view* out = nullptr) {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '-') {
      ++pos_;  // custom names such as --x
    } else if (!name_start(static_cast<unsigned char>(peek()))) {
      pos_ = start;
      return false;
    }
    while (pos_ < text_.size() && name_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ - start == 1 && text_[start] == '-') {
      pos_ = start;
      return false;
    }
    if (out != nullptr) *out = text_.substr(start, pos_ - start);
    return true;
  }

  bool string() {
    const char quote = peek();
    if (quote != '"' && quote != '\'') return false;
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == quote) return true;
      if (c == '\n' || c == '\r' || c == '\f') return false;
      if (c == '\\') {
        if (pos_ >= text_.size()) return false;
        ++pos_;
      }
    }
    return false;
  }

  bool attribute() {
    if (!eat('[')) return false;
    skip_spaces();
    if (!name()) return false;
    skip_spaces();
    if (eat(']')) return true;
    if (peek() != '=') {
      if (std::string_view("^$*~|").find(peek()) == std::string_view::npos || peek(1) != '=') return false;
      ++pos_;
    }
    ++pos_;  // "="
    skip_spaces();
    if (!string() && !name()) return false;
    const bool spaced = skip_spaces();
    if (spaced && (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') && !name_char(peek(1))) {
      ++pos_;
      skip_spaces();
    }
    return eat(']');
  }

  // an+b: "odd", "even", or digits, "n", signs and spaces in a sensible order.
  bool formula() {
    skip_spaces();
    std::string_view word;
    const std::size_t start = pos_;
    if (name(&word)) {
      if (equals_ignore_ascii_case(word, "odd") || equals_ignore_ascii_case(word, "even")) return true;
      pos_ = start;
    }
    if (peek() == '+' || peek() == '-') ++pos_;
    bool digits = false;
    while (peek() >= '0' && peek() <= '9') {
      ++pos_;
      digits = true;
    }
    if (peek() == 'n' || peek() == 'N') {
      ++pos_;
      skip_spaces();
      if (peek() == '+' || peek() == '-') {
        ++pos_;
        skip_spaces();
        if (!(peek() >= '0' && peek() <= '9')) return false;
        while (peek() >= '0' && peek() <= '9') ++pos_;
      }
      return true;
    }
    return digits;
  }

  bool pseudo() {
    if (!eat(':')) return false;
    std::string_view word;
    if (!name(&word)) return false;
    if (!eat('(')) return true;
    if (++depth_ > kMaxNesting) return false;
    const auto is = [&](std::string_view candidate) { return equals_ignore_ascii_case(word, candidate); };
    bool ok = false;
    skip_spaces();
    if (is("not") || is("matches") || is("has")) {
      ok = list(is("has"));
    } else if (is("nth-child") || is("nth-last-child") || is("nth-of-type") || is("nth-last-of-type")) {
      ok = formula();
      skip_spaces();
      const std::size_t before_of = pos_;
      std::string_view of;
      if (ok && name(&of)) {
        ok = equals_ignore_ascii_case(of, "of") && skip_spaces() && list(false);
      } else {
        pos_ = before_of;
      }
    }
    --depth_;
    skip_spaces();
    return ok && eat(')');
  }

  bool compound() {
    bool any = false;
    if (eat('*') || name()) any = true;
    while (true) {
      const char c = peek();
      if (c == '#' || c == '.') {
        ++pos_;
        if (!name()) return false;
      } else if (c == '[') {
        if (!attribute()) return false;
      } else if (c == ':') {
        if (!pseudo()) return false;
      } else {
        return any;
      }
      any = true;
    }
  }

  // Leaves pos_ after the combinator and its spaces; false when none follows.
  bool combinator() {
    const bool spaced = skip_spaces();
    if (peek() == '>' || peek() == '+' || peek() == '~') {
      ++pos_;
      skip_spaces();
      return true;
    }
    return spaced && peek() != ',' && peek() != ')' && peek() != '\0';
  }

  bool complex(bool relative) {
    if (relative && (peek() == '>' || peek() == '+' || peek() == '~')) {
      ++pos_;
      skip_spaces();
    }
    if (!compound()) return false;
    while (true) {
      const std::size_t before = pos_;
      if (!combinator()) {
        pos_ = before;
        return true;
      }
      if (!compound()) return false;
    }
  }

  bool list(bool relative) {
    if (!complex(relative)) return false;
    while (true) {
      skip_spaces();
      if (!eat(',')) return true;
      skip_spaces();
      if (!complex(relative)) return false;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// Matching element nodes under `scope` (not `scope` itself), in document order, without
// repeats. The finder reports matches grouped by the selectors of a list, and a node
// matched by two of them twice ("div.a.b, div.b" gives b, b, c), so its result is sorted
// by the document position recorded in each element at parse time.
std::vector<Node*> find_nodes(Node* scope, std::string_view selector, bool first_only) {
  const auto engine = thread_engine();
  if (!engine || !SelectorSyntax(selector).valid()) return {};
  const ModestFunctions& f = engine->f;
  mycss_selectors_t* selectors = f.entry_selectors(engine->css_entry);
  mystatus_t status = MyCSS_STATUS_OK;
  mycss_selectors_list_t* list =
      f.selectors_parse(selectors, MyENCODING_UTF_8, selector.data(), selector.size(), &status);
  if (list == nullptr) return {};
  std::vector<Node*> nodes;
  if (status == MyCSS_STATUS_OK && prepare_list(list, 0)) {
    myhtml_collection_t* found = nullptr;
    f.finder_by_selectors_list(engine->finder, scope, list, &found);
    if (found != nullptr) {
      nodes.reserve(found->length);
      for (std::size_t i = 0; i < found->length; ++i) {
        Node* node = found->list[i];
        if (node != scope && is_element(node)) nodes.push_back(node);
      }
      f.collection_destroy(found);
    }
  }
  f.selectors_list_destroy(selectors, list, true);

  std::sort(nodes.begin(), nodes.end(),
            [](const Node* a, const Node* b) { return node_position(a) < node_position(b); });
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  if (first_only && nodes.size() > 1) nodes.resize(1);
  return nodes;
}

}  // namespace

struct Tree {
  std::shared_ptr<Engine> engine;  // keeps the myhtml instance alive for myhtml_tree_destroy
  myhtml_tree_t* tree = nullptr;
  bool truncated = false;

  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    if (tree != nullptr) engine->f.tree_destroy(tree);
  }

  static Element element(const std::shared_ptr<Tree>& owner, Node* node) { return Element(owner, node); }

  static std::vector<Element> elements(const std::shared_ptr<Tree>& owner, const std::vector<Node*>& nodes) {
    std::vector<Element> out;
    out.reserve(nodes.size());
    for (Node* node : nodes) out.push_back(Element(owner, node));
    return out;
  }
};

namespace {

// Numbers every node in document order (see node_position), so query results sort and
// subtrees compare without a lookup table.
void number_nodes(const ModestFunctions& f, myhtml_tree_t* tree) {
  Node* document = f.tree_get_document(tree);
  if (document == nullptr) return;
  std::uint64_t last = 0;
  const auto close = [&](Node* node) {
    node->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(((last + 1) << 32) | node_position(node)));
  };
  Node* node = document->child;
  while (node != nullptr) {
    node->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(++last));
    if (node->child != nullptr) {
      node = node->child;
      continue;
    }
    close(node);
    while (node != document && node->next == nullptr) {
      node = node->parent;
      if (node != document) close(node);
    }
    if (node == document) break;
    node = node->next;
  }
}

// Hands each descendant text node to `sink`, which returns false to end the walk.
template <class Sink>
void each_text(Node* root, bool readable, Sink sink) {
  if (readable && node_hides_text(root)) return;
  walk_descendants(root, [&](Node* node) {
    if (node->tag_id == MyHTML_TAG__TEXT) return sink(node_text(node)) ? Walk::pass : Walk::stop;
    return readable && node_hides_text(node) ? Walk::pass : Walk::enter;
  });
}

}  // namespace

std::uint64_t text_bytes_read() { return bytes_read; }

void preload() {
  try {
    (void)modest();
  } catch (const LibraryUnavailable&) {  // the parse that needs it reports it
  }
}

// --- Document --------------------------------------------------------------------------

Document Document::parse(std::string_view html) { return parse(html, ParseLimits{}); }

Document Document::parse(std::string_view html, const ParseLimits& limits) {
  auto owner = std::make_shared<Tree>();
  owner->engine = thread_engine();
  if (!owner->engine) return Document(owner);  // out of memory: an empty document
  const ModestFunctions& f = owner->engine->f;
  myhtml_tree_t* tree = f.tree_create();
  if (tree == nullptr) return Document(owner);
  if (f.tree_init(tree, owner->engine->myhtml) != MyHTML_STATUS_OK) {
    f.tree_destroy(tree);
    return Document(owner);
  }
  owner->tree = tree;

  // myhtml copies bytes that are not UTF-8 into text and attributes unchanged, and drops
  // the NULs of a text run wrongly when it holds more than one (the bytes after them
  // shift and characters are cut). Both are mended before it sees the input.
  std::string repaired;
  if (html.find('\0') != std::string_view::npos) {
    repaired.reserve(html.size());
    for (const char c : html) {
      if (c != '\0') repaired.push_back(c);
    }
    html = repaired;
  }
  if (!is_valid_utf8(html)) {
    repaired = utf8_lossy(html);
    html = repaired;
  }

  ParseBudget budget{limits.work_budget};
  f.callback_before_token_done_set(tree, charge_token, &budget);
  static constexpr char kNothing[] = "";
  f.parse(tree, MyENCODING_UTF_8, html.empty() ? kNothing : html.data(), html.size());
  f.callback_before_token_done_set(tree, nullptr, nullptr);
  owner->truncated = budget.spent;

  number_nodes(f, tree);
  return Document(std::move(owner));
}

std::vector<Element> Document::select(std::string_view selector) const {
  if (!tree_->tree) return {};
  return Tree::elements(tree_, find_nodes(tree_->engine->f.tree_get_document(tree_->tree), selector, false));
}

std::optional<Element> Document::select_first(std::string_view selector) const {
  if (!tree_->tree) return std::nullopt;
  const auto nodes = find_nodes(tree_->engine->f.tree_get_document(tree_->tree), selector, true);
  if (nodes.empty()) return std::nullopt;
  return Tree::element(tree_, nodes.front());
}

std::optional<Element> Document::root() const {
  if (!tree_->tree) return std::nullopt;
  Node* html = tree_->engine->f.tree_get_node_html(tree_->tree);
  if (html == nullptr) return std::nullopt;
  return Tree::element(tree_, html);
}

Document::Occurrences Document::occurrences(std::span<const std::string_view> tags,
                                            std::span<const std::string_view> words) const {
  Occurrences out{std::vector<bool>(tags.size(), false), std::vector<bool>(words.size(), false)};
  if (!tree_->tree) return out;
  const ModestFunctions& f = tree_->engine->f;
  Node* document = f.tree_get_document(tree_->tree);
  if (document == nullptr) return out;
  const auto contains = [](std::string_view value, std::string_view word) {
    if (word.empty()) return true;
    for (std::size_t at = 0; at + word.size() <= value.size(); ++at) {
      if (equals_ignore_ascii_case(value.substr(at, word.size()), word)) return true;
    }
    return false;
  };
  // A tag's name is looked up once per tag number seen, not once per element.
  std::vector<bool> seen;
  walk_descendants(document, [&](Node* node) {
    if (!is_element(node)) return Walk::enter;
    const std::size_t id = node->tag_id;
    if (id >= seen.size()) seen.resize(id + 1, false);
    if (!seen[id]) {
      seen[id] = true;
      std::size_t length = 0;
      const char* name = f.tag_name_by_id(node->tree, node->tag_id, &length);
      if (name != nullptr) {
        for (std::size_t i = 0; i < tags.size(); ++i) {
          if (equals_ignore_ascii_case(std::string_view(name, length), tags[i])) out.tags[i] = true;
        }
      }
    }
    for (myhtml_tree_attr_t* attribute = f.node_attribute_first(node); attribute != nullptr;
         attribute = f.attribute_next(attribute)) {
      std::size_t key_length = 0;
      const char* key = f.attribute_key(attribute, &key_length);
      if (key == nullptr) continue;
      const std::string_view name(key, key_length);
      if (!equals_ignore_ascii_case(name, "class") && !equals_ignore_ascii_case(name, "id")) continue;
      std::size_t value_length = 0;
      const char* value = f.attribute_value(attribute, &value_length);
      if (value == nullptr) continue;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (!out.words[i] && contains(std::string_view(value, value_length), words[i])) out.words[i] = true;
      }
    }
    return Walk::enter;
  });
  return out;
}

bool Document::truncated() const { return tree_->truncated; }

std::uint32_t Document::node_count() const {
  if (!tree_->tree) return 0;
  Node* document = tree_->engine->f.tree_get_document(tree_->tree);
  if (document == nullptr || document->last_child == nullptr) return 1;
  return node_subtree_end(document->last_child);
}

// --- Element ---------------------------------------------------------------------------

std::string Element::tag_name() const {
  Node* node = as_node(node_);
  std::size_t length = 0;
  const char* name = modest().tag_name_by_id(node->tree, node->tag_id, &length);
  return name == nullptr ? std::string() : std::string(name, length);
}

std::uint32_t Element::tag_number() const {
  static_assert(MyHTML_TAG_LAST_ENTRY <= Element::kKnownTagNumbers);
  return static_cast<std::uint32_t>(as_node(node_)->tag_id);
}

std::optional<std::string> Element::attr(std::string_view name) const {
  const auto value = attr_view(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string_view> Element::attr_view(std::string_view name) const {
  // myhtml keeps repeated attributes; HTML says the first one counts.
  const ModestFunctions& f = modest();
  for (myhtml_tree_attr_t* attribute = f.node_attribute_first(as_node(node_)); attribute != nullptr;
       attribute = f.attribute_next(attribute)) {
    std::size_t key_length = 0;
    const char* key = f.attribute_key(attribute, &key_length);
    if (key == nullptr || !equals_ignore_ascii_case(std::string_view(key, key_length), name)) continue;
    std::size_t value_length = 0;
    const char* value = f.attribute_value(attribute, &value_length);
    return value == nullptr ? std::string_view() : std::string_view(value, value_length);
  }
  return std::nullopt;
}

void Element::each_attribute(const std::function<void(std::string_view, std::string_view)>& visit) const {
  const ModestFunctions& f = modest();
  for (myhtml_tree_attr_t* attribute = f.node_attribute_first(as_node(node_)); attribute != nullptr;
       attribute = f.attribute_next(attribute)) {
    std::size_t key_length = 0;
    const char* key = f.attribute_key(attribute, &key_length);
    if (key == nullptr) continue;
    std::size_t value_length = 0;
    const char* value = f.attribute_value(attribute, &value_length);
    visit(std::string_view(key, key_length), value == nullptr ? std::string_view() : std::string_view(value, value_length));
  }
}

std::vector<std::string> Element::text_pieces() const {
  std::vector<std::string> pieces;
  each_text(as_node(node_), false, [&](std::string_view text) {
    pieces.emplace_back(text);
    return true;
  });
  return pieces;
}

std::string Element::text() const {
  std::string text;
  each_text(as_node(node_), false, [&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

std::vector<std::string> Element::readable_text_pieces() const {
  std::vector<std::string> pieces;
  each_text(as_node(node_), true, [&](std::string_view text) {
    pieces.emplace_back(text);
    return true;
  });
  return pieces;
}

void Element::each_readable_text(const std::function<bool(std::string_view)>& sink) const {
  each_text(as_node(node_), true, sink);
}

std::vector<Element> Element::select(std::string_view selector) const {
  return Tree::elements(tree_, find_nodes(as_node(node_), selector, false));
}

std::optional<Element> Element::select_first(std::string_view selector) const {
  const auto nodes = find_nodes(as_node(node_), selector, true);
  if (nodes.empty()) return std::nullopt;
  return Tree::element(tree_, nodes.front());
}

std::optional<Element> Element::parent() const {
  Node* parent = as_node(node_)->parent;
  if (parent == nullptr || !is_element(parent)) return std::nullopt;
  return Tree::element(tree_, parent);
}

std::uint32_t Element::position() const { return node_position(as_node(node_)); }

std::uint32_t Element::subtree_end() const { return node_subtree_end(as_node(node_)); }

bool Element::hides_text() const { return node_hides_text(as_node(node_)); }

void Element::visit(NodeVisitor& visitor) const {
  Node* root = as_node(node_);
  // One Element is moved from node to node, so a walk over a page of 400,000 nodes does
  // not take and drop a reference to the tree for each of them.
  Element current = *this;
  const auto at = [&current](Node* node) -> const Element& {
    current.node_ = node;
    return current;
  };
  const bool reads_text = visitor.reads_text();
  // Reports a node; true when the walk goes on into its children.
  const auto arrive = [&](Node* node) {
    if (node->tag_id == MyHTML_TAG__TEXT) {
      if (reads_text) visitor.text(node_text(node), node_position(node));
      return false;
    }
    if (!is_element(node)) return false;
    if (visitor.enter(at(node)) && node->child != nullptr) return true;
    visitor.leave(at(node));
    return false;
  };
  if (!arrive(root)) return;
  Node* node = root->child;
  while (true) {
    if (arrive(node)) {
      node = node->child;
      continue;
    }
    while (node->next == nullptr) {
      node = node->parent;  // entered on the way down, so left on the way up
      visitor.leave(at(node));
      if (node == root) return;
    }
    node = node->next;
  }
}

std::vector<Element> Element::children() const {
  std::vector<Element> out;
  for (Node* child = as_node(node_)->child; child != nullptr; child = child->next) {
    if (is_element(child)) out.push_back(Tree::element(tree_, child));
  }
  return out;
}

}  // namespace discovery::html
