/*
 * Runs the HTML wrapper from parsing through querying to lifetime. Document::parse turns bytes
 * into a tree, select and select_first find elements in it by CSS selector, and each Element then
 * gives its attributes, text, relatives and position. The selector tests share one small page and
 * compare the ids of the matches, so order and repeats show. Later tests feed broken, NUL-laden,
 * random and very deep input, and check that a parse which ran out of its work budget says so
 * through truncated(). The closing tests let elements outlive their document and documents outlive
 * the thread that parsed them.
 */
#include "html/html.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/text.hpp"

namespace discovery::html {
namespace {

// Keeps order and repeats as select returned them. An element without an id becomes "?", so an
// unexpected match still changes the list instead of vanishing from it.
std::vector<std::string> ids(const std::vector<Element>& elements) {
  std::vector<std::string> out;
  for (const auto& element : elements) out.push_back(element.attr("id").value_or("?"));
  return out;
}

using Ids = std::vector<std::string>;

// The nesting is deliberate: z sits in d, c and a at once, so "div a" reaches it by several routes
// and must still report it once. w lies outside every div, and its MAGNET and "T" differ from the
// other links only in case.
constexpr const char* kResults = R"(<!DOCTYPE html>
<html><body>
<div id="a" class="card">
  <div id="b" class="card search-result"><a id="x" href="magnet:?xt=urn:btih:1">one</a></div>
  <div id="c" class="search-result"><a id="y" href="https://example.org/">two</a>
    <span id="d"><a id="z" href="magnet:?xt=urn:btih:2" title="t">three</a></span></div>
</div>
<p id="e"><a id="w" href="MAGNET:?xt=3" title="T">four</a></p>
</body></html>)";

TEST(HtmlSelect, SelectorsInDocumentOrderWithoutRepeats) {
  const auto doc = Document::parse(kResults);
  // In the nth-child row, e is the second child of body, the li part matches nothing but still has
  // to parse, and c is the div with a span as direct child; the result is c, e by place in the
  // page, not by place in the selector. In the :not row the second part names every tag the page
  // has, so only the two links with a title remain.
  const std::vector<std::pair<std::string, Ids>> cases = {
      // The later selector matches an element before the first one's matches.
      {"div.card.search-result, div.search-result", {"b", "c"}},
      {"div.search-result, div.card", {"a", "b", "c"}},
      {"#e, span, #a", {"a", "d", "e"}},
      {"p a, div > a", {"x", "y", "w"}},
      {"div a", {"x", "y", "z"}},  // z is inside two matching divs and a span
      {"a[href^=\"magnet:?\"]", {"x", "z"}},  // attribute values compare exactly
      {"a[href^=\"magnet:?\" i]", {"x", "z", "w"}},
      {"a[title=\"t\"], a[id='y']", {"y", "z"}},
      {"a[title], :not(div, span, a, p, html, head, body)", {"z", "w"}},
      {"p:nth-child(2), li:nth-child(2n+1 of .x), div:has(> span)", {"c", "e"}},
      {"a:not([title=\"{\"])", {"x", "y", "z", "w"}},  // a brace inside a string is fine
      {"DIV#c > A", {"y"}},
      {".card > .search-result", {"b", "c"}},
      {"section", {}},
  };
  for (const auto& [selector, expected] : cases) EXPECT_EQ(ids(doc.select(selector)), expected) << selector;

  // "span a" finds z and "#y" finds y. The answer is y because it comes first in the document,
  // although its selector is written second.
  const auto first = doc.select_first("span a, #y");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->attr("id"), "y");
}

// A bad selector gives an empty result, not an exception, so a caller cannot tell it from one that
// found nothing. One bad part spoils the whole list: "a, [=bad]" returns nothing although "a"
// alone would find four links.
TEST(HtmlSelect, InvalidSelectorsMatchNothing) {
  const auto doc = Document::parse(kResults);
  for (const char* selector : {"", "   ", "div[", "a.", "###", "a,,b", ">", "div >", ":not(", "a:not()",
                               "li:nth-child(", "a:nosuch", "a::before", "a[=x]", "a[href=]", "a:contains(x)",
                               "[", "\xFF\xFE", "a:has(", "div:not(:not(:not(", "a, [=bad]",
                               ":not({", "a:has(b{)", ":not(\\{", "div {color: red}", ":dir(ltr)", ":DIR(rtl)",
                               ":\\64ir(ltr)", "a.\\31 x", "[o!]]", "a[b.c]s]", "a)",
                               "[h=f[#o]]", "[lang", ":not(p", "ns|a", "a[href=1]", "a:is(b)"}) {
    EXPECT_TRUE(doc.select(selector).empty()) << selector;
    EXPECT_FALSE(doc.select_first(selector).has_value()) << selector;
  }
}

TEST(HtmlSelect, WithinAnElementOnlyDescendants) {
  const auto doc = Document::parse(kResults);
  const auto c = doc.select_first("#c");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(ids(c->select("a")), (Ids{"y", "z"}));
  EXPECT_EQ(ids(c->select("div, span")), (Ids{"d"}));  // not c itself
  EXPECT_EQ(ids(c->select("div a")), (Ids{"y", "z"}));  // c itself may stand for the div
  // x is inside b, a sibling of c, so "#b a" adds nothing here and z is the only link in c with a
  // title.
  EXPECT_EQ(ids(c->select("#b a, a[title]")), (Ids{"z"}));
  EXPECT_FALSE(c->select_first("#x").has_value());

  // Only direct child elements are returned: the links and the span lie deeper, and the whitespace
  // between the tags is text.
  const auto children = doc.select_first("#a")->children();
  EXPECT_EQ(ids(children), (Ids{"b", "c"}));
}

TEST(HtmlElement, ParentTagAndAttributes) {
  const auto doc = Document::parse(
      R"(<div id="outer"><A HREF="/q?a=1&amp;b=2&c" href="second" Data-Flag>link</A></div>)");
  const auto link = doc.select_first("a");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->tag_name(), "a");
  // "&amp;" becomes "&", while the bare "&c" names no entity and stays as written.
  EXPECT_EQ(link->attr("href"), "/q?a=1&b=2&c");  // entities decoded, first of repeated attributes
  EXPECT_EQ(link->attr("HREF"), "/q?a=1&b=2&c");
  // An attribute written without a value is present and empty, which differs from the missing
  // title below, where there is no value at all.
  EXPECT_EQ(link->attr("data-flag"), "");
  EXPECT_FALSE(link->attr("title").has_value());

  // Views and the one-pass reading give the same values, without copies.
  EXPECT_EQ(link->attr_view("Href"), "/q?a=1&b=2&c");
  EXPECT_FALSE(link->attr_view("title").has_value());
  std::vector<std::string> seen;
  link->each_attribute([&](std::string_view name, std::string_view value) {
    seen.push_back(std::string(name) + "=" + std::string(value));
  });
  // Unlike attr, the one-pass reading reports both href attributes, in source order and with
  // lowercased names. Code that wants attr's meaning has to keep the first of each name.
  EXPECT_EQ(seen, (std::vector<std::string>{"href=/q?a=1&b=2&c", "href=second", "data-flag="}));

  const auto parent = link->parent();
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(parent->attr("id"), "outer");
  // The source has no body tag; the parser supplies html and body around the fragment, so the
  // outermost div still has a parent.
  EXPECT_EQ(parent->parent()->tag_name(), "body");
  const auto root = doc.root();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->tag_name(), "html");
  EXPECT_FALSE(root->parent().has_value());  // the document node is not an element
}

// Each run of text between tags is one piece, and the HTML comment adds none. Script content is
// raw text in HTML, so its "&amp;&amp;" stays undecoded while the same entity in the div becomes
// "&".
TEST(HtmlText, PiecesInDocumentOrderWithEntitiesDecoded) {
  const auto doc = Document::parse(
      "<div id=t>Fish &amp; chips<b>caf&eacute; &#x1F600;</b><!-- note --><i>&lt;tag&gt;</i>"
      "<script>var a = 1 &amp;&amp; 2;</script>tail&nbsp;end</div>");
  const auto div = doc.select_first("#t");
  ASSERT_TRUE(div.has_value());
  // The last literal is split before "end" because a hex escape takes every hex digit that
  // follows, and the "e" would be read as part of it.
  const std::vector<std::string> expected = {"Fish & chips", "caf\xC3\xA9 \xF0\x9F\x98\x80", "<tag>",
                                             "var a = 1 &amp;&amp; 2;", "tail\xC2\xA0" "end"};
  EXPECT_EQ(div->text_pieces(), expected);
  // text() joins the pieces with nothing between them, so "chips" and "caf" run together; callers
  // that need word breaks should work from the pieces.
  EXPECT_EQ(div->text(), "Fish & chipscaf\xC3\xA9 \xF0\x9F\x98\x80<tag>var a = 1 &amp;&amp; 2;tail\xC2\xA0" "end");
}

TEST(HtmlText, ReadablePiecesSkipScriptStyleAndTemplate) {
  const auto doc = Document::parse(
      "<html><head><title>Title</title><style>body{color:red}</style></head><body>"
      "<p>Visible</p><script>hidden()</script><template><p>inert</p></template>"
      "<noscript>Enable scripts</noscript><svg><style>.x{}</style><text>drawn</text></svg>"
      "<div>after<script type=\"application/ld+json\">{}</script></div></body></html>");
  const std::vector<std::string> readable = {"Title", "Visible", "Enable scripts", "drawn", "after"};
  EXPECT_EQ(doc.root()->readable_text_pieces(), readable);
  // Ten is the five readable pieces plus the two style bodies, the two script bodies and the
  // template's "inert".
  EXPECT_EQ(doc.root()->text_pieces().size(), 10u);
  // The rule also applies to the element the call starts from, not just to those below it.
  EXPECT_TRUE(doc.select_first("script")->readable_text_pieces().empty());
  for (const char* hiding : {"script", "style", "template", "svg style"}) {
    EXPECT_TRUE(doc.select_first(hiding)->hides_text()) << hiding;
  }
  for (const char* showing : {"noscript", "title", "div", "svg"}) {
    EXPECT_FALSE(doc.select_first(showing)->hides_text()) << showing;
  }
}

TEST(HtmlParse, PlainTextAndEmptyInputGetADocument) {
  const auto doc = Document::parse("just some text & more");
  const auto body = doc.select_first("body");
  ASSERT_TRUE(body.has_value());
  // An ampersand that starts no entity is kept as plain text.
  EXPECT_EQ(body->text(), "just some text & more");
  EXPECT_FALSE(doc.truncated());

  // Empty input still yields html and body elements, so root() has a value here.
  const auto empty = Document::parse("");
  ASSERT_TRUE(empty.root().has_value());
  EXPECT_TRUE(empty.select_first("body").has_value());
  EXPECT_TRUE(empty.root()->text().empty());
}

TEST(HtmlParse, MalformedAndHostilePagesParse) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of the literal; as a plain C string it would end at the
  // embedded NUL.
  const auto broken = Document::parse(
      "<div class=r><a href=\"/1\">one<div class=r><p>unclosed <b>bold <i>both</b> tail"
      "</span></td><table><tr>stray<td>cell</table><a href='/2'>two\0x\xFF\xFE</a>"s);
  EXPECT_EQ(broken.select("div.r").size(), 2u);
  // The unclosed first link is reopened around later content, as browsers do.
  const auto links = broken.select("a[href]");
  // Only a lower bound is checked, since each reopening of the first link adds another element
  // with the same href. The front and back links are the ones that are certain.
  ASSERT_GE(links.size(), 2u);
  EXPECT_EQ(links.front().attr("href"), "/1");
  EXPECT_EQ(links.back().attr("href"), "/2");
  EXPECT_EQ(links.back().text(), "twox\xEF\xBF\xBD\xEF\xBF\xBD");  // NUL dropped, bad bytes replaced
  EXPECT_NE(broken.root()->text().find("cell"), std::string::npos);

  std::string deep;
  // With 10000 levels, code that recursed once per level would risk running out of stack. The
  // default limits must also leave a page this deep whole.
  for (int i = 0; i < 10000; ++i) deep += "<div>";
  deep += "<a href=\"magnet:?xt=deep\">bottom</a>";
  const auto nested = Document::parse(deep);
  EXPECT_FALSE(nested.truncated());
  EXPECT_EQ(nested.select("div").size(), 10000u);
  // The child combinator finds the link in the innermost div only, which shows that the bottom of
  // the tree was built and can be reached.
  const auto bottom = nested.select("div > a[href^=\"magnet:?\"]");
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_EQ(bottom.front().text(), "bottom");
  EXPECT_EQ(nested.root()->readable_text_pieces(), std::vector<std::string>{"bottom"});
}

TEST(HtmlParse, NulBytesAreDroppedWithoutCuttingCharacters) {
  using namespace std::string_literals;
  // myhtml drops the NULs of a body text run itself, wrongly once there are two: the
  // bytes after them shift and "x\0\0€\0b" came out as "x€\x82", cutting a character.
  struct Case {
    // A std::string because the input contains NULs, which would cut a C string short.
    std::string html;
    // Names the element where the text ends up. In the table case the parser moves the stray text
    // in front of the table, so only body holds all of it and reads "aébc".
    std::string selector;
    // What remains once the NULs are gone: in the second case the bytes 78 00 00 E2 82 AC 00 62
    // become 78 E2 82 AC 62, with the three bytes of the euro sign still together.
    std::string text;
  } cases[] = {
      {"<p id=t>\0\0abcdef\0b</p>"s, "#t", "abcdefb"},
      {"<p id=t>x\0\0\xE2\x82\xAC\0b</p>"s, "#t", "x\xE2\x82\xAC" "b"},
      {"<p id=t>\0\0\xEF\xBF\xBD\0>"s, "#t", "\xEF\xBF\xBD>"},
      {"<table id=t>a\0\0\xC3\xA9\0b<tr><td>c</td></tr></table>"s, "body", "a\xC3\xA9" "bc"},
      {"<title>a\0\0b</title>"s, "title", "ab"},
      {"<script>a\0\0b</script>"s, "script", "ab"},
      {"<p id=t>\0\0\x80\0></p>"s, "#t", "\xEF\xBF\xBD>"},  // a stray byte among NULs
  };
  for (const auto& c : cases) {
    const auto doc = Document::parse(c.html);
    const auto element = doc.select_first(c.selector);
    ASSERT_TRUE(element.has_value()) << c.selector;
    EXPECT_EQ(element->text(), c.text) << c.selector;
  }
  // Attribute values are not body text runs, so dropping NULs from them needs a check of its own.
  EXPECT_EQ(Document::parse("<a id=t title='\0\0\xC3\xA9\0b'>x</a>"s).select_first("#t")->attr("title"),
            "\xC3\xA9" "b");

  // Bytes as a compressed body brings them: every text and attribute reads as UTF-8.
  std::string noise;
  // A fixed start value makes the noise the same on every run, so a failure can be repeated. The
  // product wraps at 32 bits by the rules of unsigned arithmetic, and the top byte is used because
  // the low bits of such a generator repeat quickly.
  std::uint32_t state = 12345;
  for (int i = 0; i < 200'000; ++i) {
    state = state * 1103515245u + 12345u;
    const auto byte = static_cast<char>(state >> 24);
    // Every seventh byte is a NUL, starting with the first, about 28,600 in all, so NULs fall both
    // between and inside multi-byte sequences.
    noise += (i % 7 == 0) ? '\0' : byte;
  }
  const auto doc = Document::parse(noise);
  std::size_t pieces = 0;
  for (const auto& piece : doc.root()->text_pieces()) {
    EXPECT_TRUE(is_valid_utf8(piece));
    ++pieces;
  }
  // Without this the loop above would also pass if the page had produced no text to check.
  EXPECT_GT(pieces, 0u);
  for (const auto& element : doc.select("*")) {
    for (const char* name : {"href", "title", "class"}) {
      if (auto value = element.attr(name)) EXPECT_TRUE(is_valid_utf8(*value));
    }
  }
}

// Records what a walk reports.
class Recorder final : public NodeVisitor {
 public:
  // One flat list in walk order: "<" marks an entry, ">" an exit, and text is stored bare.
  // Elements without an id go by their tag name.
  std::vector<std::string> events;
  std::string skip;  // id of an element whose subtree is skipped
  bool enter(const Element& element) override {
    const std::string id = element.attr("id").value_or(element.tag_name());
    events.push_back("<" + id);
    // Returning false leaves out everything below the element, but leave is still called for it,
    // so entries and exits stay paired.
    return id != skip;
  }
  void leave(const Element& element) override {
    events.push_back(">" + element.attr("id").value_or(element.tag_name()));
  }
  void text(std::string_view text, std::uint32_t) override { events.emplace_back(text); }
};

TEST(HtmlElement, DocumentOrderPositionsAndWalks) {
  const auto doc = Document::parse(
      "<div id=a>one<p id=b>two<i id=c></i></p><!-- note --><p id=d>three</p></div><p id=e>four</p>");
  const auto a = *doc.select_first("#a");
  const auto b = *doc.select_first("#b");
  const auto c = *doc.select_first("#c");
  const auto d = *doc.select_first("#d");
  const auto e = *doc.select_first("#e");
  // Position and subtree_end form a half-open range: whatever lies inside an element has a
  // position from its own up to, but not including, its subtree_end. That turns a containment test
  // into two integer comparisons.
  EXPECT_LT(a.position(), b.position());
  EXPECT_LT(b.position(), c.position());
  EXPECT_LT(c.position(), d.position());
  EXPECT_LE(d.subtree_end(), a.subtree_end());
  EXPECT_LE(a.subtree_end(), e.position());
  EXPECT_EQ(c.subtree_end(), c.position() + 1);  // an empty element holds only itself
  // Strictly less, because the HTML comment between the two paragraphs takes a position of its
  // own.
  EXPECT_LT(b.subtree_end(), d.position());
  // Every position is below the node count: a flat table of it holds every node.
  EXPECT_GE(doc.node_count(), doc.root()->subtree_end());
  EXPECT_LE(doc.node_count(), doc.root()->subtree_end() + 1);

  Recorder all;
  a.visit(all);
  EXPECT_EQ(all.events, (std::vector<std::string>{"<a", "one", "<b", "two", "<c", ">c", ">b", "<d", "three", ">d",
                                                  ">a"}));
  Recorder skipping;
  skipping.skip = "b";
  // "two" and c are missing, yet ">b" still follows "<b".
  a.visit(skipping);
  EXPECT_EQ(skipping.events, (std::vector<std::string>{"<a", "one", "<b", ">b", "<d", "three", ">d", ">a"}));

  // A deep page is walked without recursion.
  std::string deep;
  for (int i = 0; i < 8000; ++i) deep += "<span>";
  deep += "bottom";
  Recorder nested;
  Document::parse(deep).root()->visit(nested);
  EXPECT_EQ(std::count(nested.events.begin(), nested.events.end(), "bottom"), 1);
  // That is 8003 elements with an entry and an exit each, plus one text: 16007 events.
  EXPECT_EQ(nested.events.size(), 2 * (8000 + 3) + 1);  // html, head, body and the spans
}

TEST(HtmlParse, WorkBudgetCutsOffPathologicalNesting) {
  // Each nested block costs its depth; with a small budget the parse stops early, keeps
  // what it built, and the rest of the input is dropped rather than parsed slowly.
  std::string deep = "<p id=first>kept</p>";
  for (int i = 0; i < 3000; ++i) deep += "<div>";
  deep += "<p id=last>dropped</p>";
  // At one unit per level of depth, 3000 nested divs cost about 3000 × 3001 / 2, or 4.5 million. A
  // budget of 100,000 runs out near level 447, long after the first paragraph and well before the
  // last.
  const auto cut = Document::parse(deep, ParseLimits{.work_budget = 100'000});
  EXPECT_TRUE(cut.truncated());
  EXPECT_TRUE(cut.select_first("#first").has_value());
  EXPECT_FALSE(cut.select_first("#last").has_value());
  EXPECT_LT(cut.select("div").size(), 3000u);
  EXPECT_EQ(cut.root()->readable_text_pieces(), std::vector<std::string>{"kept"});

  // Ten million is more than the 4.5 million this page needs, so the same input now parses to its
  // end.
  const auto whole = Document::parse(deep, ParseLimits{.work_budget = 10'000'000});
  EXPECT_FALSE(whole.truncated());
  EXPECT_TRUE(whole.select_first("#last").has_value());
}

TEST(HtmlElement, OutlivesItsDocument) {
  // Declared outside the block so that the document is destroyed first. Reading the text and the
  // parent afterwards works only if the element itself keeps the tree alive.
  std::optional<Element> link;
  {
    const auto doc = Document::parse("<ul><li><a href=/kept>kept</a></li></ul>");
    link = doc.select_first("li a");
  }
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->text(), "kept");
  EXPECT_EQ(link->parent()->tag_name(), "li");
}

TEST(HtmlThreads, ParallelParsesAndQueriesAgree) {
  constexpr int kThreads = 4;
  // Each thread writes its own int, so no lock is needed, and the list is read only after the
  // joins. Mismatches are counted here and asserted once on the main thread.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 40; ++round) {
        std::string page = "<div class=r>";
        // Between 5 and 11 links. In the same round the four threads get different counts, so
        // results mixed up between threads would show as a wrong size.
        const int count = 5 + ((t + round) % 7);
        for (int i = 0; i < count; ++i) {
          page += "<p><a href=\"/" + std::to_string(i) + "\">r" + std::to_string(i) + "</a></p>";
        }
        page += "</div>";
        const auto doc = Document::parse(page);
        // Both parts of the selector match every link, so the size equals count only if repeats
        // are removed.
        const auto links = doc.select("p > a, div.r a");
        // The size is compared first: count is at least 5, so an empty result stops there and
        // back() is never called on it.
        if (static_cast<int>(links.size()) != count || links.back().text() != "r" + std::to_string(count - 1)) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

TEST(HtmlThreads, DocumentOutlivesTheThreadThatParsedIt) {
  std::optional<Document> doc;
  // The join in the same statement makes sure the parse is finished and its thread gone before doc
  // is read.
  std::thread([&doc] { doc = Document::parse("<p><a href=/x>x</a></p>"); }).join();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->select("p a").size(), 1u);
  doc.reset();  // frees the tree after its thread's parser instances were released
}

}  // namespace
}  // namespace discovery::html
