// The floor of a page fetch: a whole C++ process that reads a saved page and parses it
// with myhtml the way the program does (single-thread mode, UTF-8 input, the same work
// budget per token, so a page of deeply nested tags is cut off as it is there), and
// nothing else: no network, no selectors, no text. The benches build it (dynamic
// libstdc++, linked to libmodest, -O2) and pair it with web-fetch of the same page, for
// time and for peak memory (mostly the parser's own tree).
//   bare_parse PAGE.html        prints the number of bytes parsed
#include <myhtml/callback.h>
#include <myhtml/myhtml.h>
#include <myhtml/tree.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The program's default budget (html::ParseLimits): each token costs one plus the length
// of the open elements and active formatting lists; once it is spent, tokens become comments.
std::uint64_t budget_left = 200'000'000;
bool spent = false;

void* charge_token(myhtml_tree_t* tree, myhtml_token_node_t* token, void* context) {
  if (token->tag_id == MyHTML_TAG__END_OF_FILE) return context;
  if (!spent) {
    const std::uint64_t cost = 1 + tree->open_elements->length + tree->active_formatting->length;
    if (cost <= budget_left) {
      budget_left -= cost;
      return context;
    }
    spent = true;
  }
  token->tag_id = MyHTML_TAG__COMMENT;
  token->type = static_cast<myhtml_token_type>(token->type & ~(MyHTML_TOKEN_TYPE_CLOSE | MyHTML_TOKEN_TYPE_CLOSE_SELF));
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAGE.html\n", argv[0]);
    return 2;
  }
  // Read in one piece into a string of the file's size, as a body of declared length is.
  std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
  std::string html(file ? static_cast<std::size_t>(file.tellg()) : 0, '\0');
  if (!file || !file.seekg(0).read(html.data(), static_cast<std::streamsize>(html.size()))) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }

  myhtml_t* parser = myhtml_create();
  myhtml_tree_t* tree = myhtml_tree_create();
  if (parser == nullptr || myhtml_init(parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK ||
      tree == nullptr || myhtml_tree_init(tree, parser) != MyHTML_STATUS_OK) {
    std::fprintf(stderr, "cannot start myhtml\n");
    return 1;
  }
  myhtml_callback_before_token_done_set(tree, charge_token, nullptr);
  if (myhtml_parse(tree, MyENCODING_UTF_8, html.data(), html.size()) != MyHTML_STATUS_OK) {
    std::fprintf(stderr, "parse failed\n");
    return 1;
  }
  std::printf("%zu\n", html.size());
  return 0;
}
