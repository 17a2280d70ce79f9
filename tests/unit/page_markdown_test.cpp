// The main block as Markdown: each kind of element, links made absolute, what is left
// out, what is escaped, and that hostile nesting stays linear.
#include "fetch/page_markdown.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "fetch/page_reading.hpp"
#include "html/html.hpp"

namespace discovery {
namespace {

// The query, the file name and the directory are all here because each relative link form keeps a
// different part of them: '#part' keeps everything, '?page=3' replaces only the query, 'next.html'
// replaces intro.html, and '/api/' replaces the whole path.
constexpr std::string_view kPage = "https://docs.example/guide/intro.html?v=2";

// The writer alone, given the page's body: which block a page reads is the reading's
// concern (page_reading_test.cpp, readable_test.cpp).
std::string markdown(const std::string& html, std::string_view page_url = kPage, std::size_t needed = SIZE_MAX) {
  const auto document = html::Document::parse(html);
  // Most snippets start at an article tag; HTML parsing supplies the missing body element, so the
  // lookup still finds one.
  const auto body = document.select_first("body");
  // With needed at SIZE_MAX the whole Markdown is written, which is what the case tables compare.
  // The tests of pieces pass start + length instead.
  return body ? page_markdown(document, *body, page_url, needed) : std::string();
}

// Cases are filled by position, and html and markdown have the same type, so swapping these two
// fields or their values still compiles.
struct Case {
  const char* name;
  std::string html;
  std::string markdown;
};

void expect_cases(const std::vector<Case>& cases) {
  // EXPECT rather than ASSERT, so one wrong case does not hide the ones after it. Each case runs
  // against kPage and without a length limit.
  for (const auto& c : cases) EXPECT_EQ(markdown(c.html), c.markdown) << c.name << "\n" << c.html;
}

TEST(PageMarkdown, HeadingsParagraphsAndLineBreaks) {
  // The two spaces before the newline in "one  \ntwo" are Markdown's hard line break. Two br
  // elements in a row give a blank line instead. A heading ends at its newline, so a br or a div
  // inside it has to become a space, and the text after the h2 starts a new paragraph.
  expect_cases({
      {"levels, inline text joined", "<article><h1>One</h1><h3>Three <small>small</small></h3><h6>Six</h6></article>",
       "# One\n\n### Three small\n\n###### Six"},
      {"white space collapsed as in the plain text",
       "<article><p>  a \n\t b\u00a0\u2003c  </p>\n\n   <p>d</p></article>", "a b c\n\nd"},
      {"a line break, two end the paragraph", "<article><p>one<br>two<br><br>three</p></article>",
       "one  \ntwo\n\nthree"},
      {"a heading stays on one line", "<article><h2>Top<br>line <div>block</div></h2>after</article>",
       "## Top line block\n\nafter"},
      {"blocks between inline text", "<article>a<div>b</div>c<section><p>d</p></section></article>",
       "a\n\nb\n\nc\n\nd"},
      {"empty elements leave nothing", "<article><p> </p><h2> </h2><b></b><i> </i><p>x</p></article>", "x"},
      {"a rule", "<article><p>a</p><hr><p>b</p></article>", "a\n\n---\n\nb"},
  });
}

TEST(PageMarkdown, Lists) {
  // A nested list is indented by the width of its parent's marker: two spaces under "- ", but four
  // under "10. ", since with less the inner list would not belong to the item. Start values are
  // read as leading digits, so " +7th" gives 7, then held between 0 and 999999999, because a
  // Markdown marker takes at most nine digits and no sign. In "a, nested b, then c", the blank
  // line before c keeps it from being read as a continuation of b.
  expect_cases({
      {"unordered, nested by indent",
       "<article><ul><li>one<li>two<ul><li>two a<li>two b<ul><li>deep</ul></ul><li>three</ul></article>",
       "- one\n- two\n  - two a\n  - two b\n    - deep\n- three"},
      {"ordered from its start, nested under wider markers",
       "<article><ol start=9><li>nine<li>ten<ol><li>inner</ol></ol></article>",
       "9. nine\n10. ten\n    1. inner"},
      {"ordered from a start of zero", "<article><ol start=\"0\"><li>zero<li>one</ol></article>", "0. zero\n1. one"},
      {"a start read as an HTML integer", "<article><ol start=\" +7th\"><li>seven</ol></article>", "7. seven"},
      {"a start no Markdown list can begin with is held to the nearest",
       "<article><ol start=-3><li>a</ol><ol start=12345678901234567890123><li>b</ol></article>",
       "0. a\n\n999999999. b"},
      {"a start without digits is ignored", "<article><ol start=x><li>one</ol></article>", "1. one"},
      {"item paragraphs stay inside the item",
       "<article><ol><li><p>first</p><p>more</p><li>second</ol><p>after</p></article>",
       "1. first\n\n   more\n2. second\n\nafter"},
      {"text after a nested list is set apart",
       "<article><ul><li>a<ul><li>b</ul>c<li>d</ul></article>", "- a\n  - b\n\n  c\n- d"},
      {"a list after a paragraph", "<article><p>Intro:</p><ul><li>x</li></ul></article>", "Intro:\n\n- x"},
  });
}

TEST(PageMarkdown, LinksAndImages) {
  // White space at a link's edges moves outside the brackets, which is why a space stands before
  // the "!" in the third case. In the address-only case the icon link has no text and shows its
  // address, while the image link to /t leaves nothing because the link just before it has the
  // same target. "Wow!" needs its escape because "![x](...)" would be an image; in "Hi! [y]" the
  // space already separates them.
  expect_cases({
      {"relative, absolute, root, fragment and query links resolved against the page",
       "<article><a href='next.html'>next</a> <a href='/api/'>api</a> <a href='https://other.example/x'>other</a> "
       "<a href='#part'>part</a> <a href='?page=3'>three</a> <a href='../up'>up</a></article>",
       "[next](https://docs.example/guide/next.html) [api](https://docs.example/api/) "
       "[other](https://other.example/x) [part](https://docs.example/guide/intro.html?v=2#part) "
       "[three](https://docs.example/guide/intro.html?page=3) [up](https://docs.example/up)"},
      {"javascript:, empty and missing addresses are text",
       "<article><a href='javascript:void(0)'>run</a> <a href=''>empty</a> <a href='  '>blank</a> <a>none</a> "
       "<a href='JavaScript:x()'>caps</a></article>",
       "run empty blank none caps"},
      {"link text keeps its emphasis; white space stays outside",
       "<article>see <a href='/a'> the <b>bold</b> part </a>!</article>",
       "see [the **bold** part](https://docs.example/a) !"},
      {"a link around blocks is one link per block",
       "<article><a href='/card'><h3>Title</h3><p>Summary</p></a></article>",
       "### [Title](https://docs.example/card)\n\n[Summary](https://docs.example/card)"},
      {"a link without text shows its address, unless the link before went there",
       "<article><a href='/dl'><i class=icon></i></a> <a href='/t'>Title</a><a href='/t'><img src=x.png></a></article>",
       "<https://docs.example/dl> [Title](https://docs.example/t)"},
      {"images only with alt text; inline data is dropped",
       "<article>Pictures: <img src='pic.png' alt=' A  picture '><img src='no-alt.png'><img src='e.png' alt=''>"
       "<img src='data:image/png;base64,AAAA' alt='inline'><a href='/big'><img src='/t.jpg' alt='thumb'></a></article>",
       "Pictures: ![A picture](https://docs.example/guide/pic.png)"
       "[![thumb](https://docs.example/t.jpg)](https://docs.example/big)"},
      {"an alt text that is the file's name says nothing",
       "<article>Photos: <img src='a.jpg' alt='12-IMG 3886.JPG'><img src='b.png' alt='sunset.png'>"
       "<img src='c.png' alt='A chart of png sizes'></article>",
       "Photos: ![A chart of png sizes](https://docs.example/guide/c.png)"},
      {"parentheses in addresses: kept when balanced, escaped when not",
       "<article><a href='/wiki/Rust_(language)'>a</a> <a href='/x)y'>b</a></article>",
       "[a](https://docs.example/wiki/Rust_(language)) [b](https://docs.example/x\\)y)"},
      {"mailto links stay links", "<article><a href='mailto:me@docs.example'>mail</a></article>",
       "[mail](mailto:me@docs.example)"},
      {"an exclamation mark before a link is no image", "<article>Wow!<a href='/x'>x</a> Hi! <a href='/y'>y</a></article>",
       "Wow\\![x](https://docs.example/x) Hi! [y](https://docs.example/y)"},
  });
  // A base element decides where relative links point; without a page address only
  // absolute links stay links.
  EXPECT_EQ(markdown("<head><base href='https://cdn.example/v1/'></head><article><a href='x'>x</a></article>"),
            "[x](https://cdn.example/v1/x)");
  EXPECT_EQ(markdown("<article><a href='x'>x</a> <a href='http://a.example/'>a</a></article>", ""),
            "x [a](http://a.example/)");
}

TEST(PageMarkdown, CodeKeepsItsWhiteSpace) {
  // A fence or inline delimiter has to be longer than the backtick runs it encloses: three
  // backticks inside give a fence of four, and a`b is wrapped in two. Code that begins or ends
  // with a backtick also gets a padding space, or its backticks would merge with the delimiter.
  // Nothing is escaped or emphasised inside code, so "// *not* emphasis" stays as it is and the b
  // tag in a pre leaves no asterisks. In a list item or quote, every line of the block, fences
  // included, carries the container's prefix.
  expect_cases({
      {"a block with its language and indentation",
       "<article><pre class='language-rust'><code>fn main() {\n    let x = [1, 2];  // *not* emphasis\n}\n\n"
       "</code></pre></article>",
       "```rust\nfn main() {\n    let x = [1, 2];  // *not* emphasis\n}\n```"},
      {"highlighting markup inside a block is dropped, line breaks kept",
       "<article><pre><span class=k>if</span> <b>x</b><br>\tthen</pre></article>", "```\nif x\n\tthen\n```"},
      {"a fence longer than the backticks inside", "<article><pre>```\nnested\n```</pre></article>",
       "````\n```\nnested\n```\n````"},
      {"inline code with its spaces and backticks",
       "<article><p>Run <code>ls  -la</code>, <code>a`b</code>, <code>`x`</code> and <kbd>Ctrl</kbd>.</p></article>",
       "Run `ls  -la`, ``a`b``, `` `x` `` and `Ctrl`."},
      {"a block inside a list item and a quote",
       "<article><ul><li>step:<pre>make\n  install</pre></ul><blockquote><pre>q\n\nr</pre></blockquote></article>",
       "- step:\n\n  ```\n  make\n    install\n  ```\n\n> ```\n> q\n>\n> r\n> ```"},
  });
}

TEST(PageMarkdown, Quotes) {
  // The blank lines between blocks inside the quote carry a bare ">", since a truly empty line
  // would end the quote. The one before "after" is empty for that very reason: without it the
  // paragraph would be read as part of the last list item.
  expect_cases({
      {"paragraphs, a nested quote and a list in a quote",
       "<article><blockquote><p>one</p><p>two</p><blockquote>inner</blockquote><ul><li>x<li>y</ul></blockquote>"
       "<p>after</p></article>",
       "> one\n>\n> two\n>\n> > inner\n>\n> - x\n> - y\n\nafter"},
  });
}

TEST(PageMarkdown, Tables) {
  // A pipe table is written only for at least two columns and two rows, without rowspan and
  // without lists or tables in the cells; otherwise each cell becomes its own block. Rows are
  // filled to the widest one: with three columns, "wide" with colspan 2 takes one cell and leaves
  // the next empty, and "only" gets two empty cells. When a table sits in a cell, the outer one
  // falls apart into blocks while the inner 2 by 2 table still qualifies.
  expect_cases({
      {"header row from th",
       "<article><table><thead><tr><th>Name<th>Size</thead><tbody><tr><td><a href='/f'>file</a><td>1 MB"
       "<tr><td>b | c<td>2 MB</tbody></table></article>",
       "| Name | Size |\n| --- | --- |\n| [file](https://docs.example/f) | 1 MB |\n| b \\| c | 2 MB |"},
      {"first row as header; short rows padded; colspan spreads",
       "<article><table><tr><td>a<td>b<td>c<tr><td colspan=2>wide<td>z<tr><td>only</table></article>",
       "| a | b | c |\n| --- | --- | --- |\n| wide |  | z |\n| only |  |  |"},
      {"paragraphs and line breaks in a cell become spaces",
       "<article><table><tr><th>k<th>v<tr><td><p>one</p><p>two</p><td>a<br>b</table></article>",
       "| k | v |\n| --- | --- |\n| one two | a b |"},
      {"a caption comes first",
       "<article><table><caption>Sizes</caption><tr><th>a<th>b<tr><td>1<td>2</table></article>",
       "Sizes\n\n| a | b |\n| --- | --- |\n| 1 | 2 |"},
      {"cells holding lists: cell by cell",
       "<article><table><tr><td><ul><li>x<li>y</ul><td>z<tr><td>p<td>q</table></article>",
       "- x\n- y\n\nz\n\np\n\nq"},
      {"one column or one row: cell by cell",
       "<article><table><tr><td>layout<tr><td>more</table><table><tr><td>l<td>r</table></article>",
       "layout\n\nmore\n\nl\n\nr"},
      {"rowspan: cell by cell", "<article><table><tr><td rowspan=2>a<td>b<tr><td>c</table></article>", "a\n\nb\n\nc"},
      {"a table in a cell", "<article><table><tr><td><table><tr><td>1<td>2<tr><td>3<td>4</table><td>x<tr><td>y<td>z"
       "</table></article>",
       "| 1 | 2 |\n| --- | --- |\n| 3 | 4 |\n\nx\n\ny\n\nz"},
      {"an empty table leaves nothing", "<article><p>a</p><table><tr><td> <td></table><p>b</p></article>", "a\n\nb"},
  });
}

TEST(PageMarkdown, Emphasis) {
  // A strong inside a b adds no marks, since a second "**" would close the first. The run of three
  // asterisks after c closes the italic with one and the bold with two. Spaces go outside because
  // "** y **" is not emphasis in Markdown, and the marks close at each paragraph because emphasis
  // cannot cross a blank line.
  expect_cases({
      {"bold and italic", "<article><b>b</b> <strong>s</strong> <i>i</i> <em>e</em></article>", "**b** **s** *i* *e*"},
      {"nested: the outer one marks", "<article><b>a <strong>b</strong> <i>c</i></b></article>", "**a b *c***"},
      {"white space stays outside", "<article>x<b> y </b>z</article>", "x **y** z"},
      {"emphasis around blocks closes at each block end",
       "<article><b><p>one</p><p>two</p></b></article>", "**one**\n\n**two**"},
  });
}

// A button's label is text and stays as its own block, while the values of both inputs leave
// nothing. Dropping the script must not lose the space before it, so "Hello" and "world" stay
// apart.
TEST(PageMarkdown, WhatIsNeverWritten) {
  // Script, style, noscript, template and iframe text, and form values, in the main block.
  EXPECT_EQ(markdown("<article><p>Hello <script>var secret = 'script text';</script>world</p>"
                     "<style>p { color: red }</style><noscript>Enable JavaScript</noscript>"
                     "<template><p>template text</p></template><iframe>frame text</iframe>"
                     "<form><input type=hidden name=token value='hidden value'><input value='typed value'>"
                     "<button>Send</button></form></article>"),
            "Hello world\n\nSend");
  // No readable text: nothing, so the fetch says so.
  EXPECT_EQ(markdown("<body><script>only()</script></body>"), "");
}

TEST(PageMarkdown, SeveralBlocksWithPartsLeftOut) {
  // The blocks in the order given, an element marked as skipped left out with its subtree,
  // the opening line first as its own emphasised paragraph.
  const auto document = html::Document::parse(
      "<div id=a><h2>First</h2><p>kept <span id=x>left <b>out</b></span>text</p></div>"
      "<nav>between</nav><div id=b><p>Second *block*</p></div>");
  const auto a = document.select_first("#a");
  const auto b = document.select_first("#b");
  const auto x = document.select_first("#x");
  // ASSERT, because the elements are dereferenced below.
  ASSERT_TRUE(a && b && x);
  // One flag per node, indexed by Element::position(), so the vector needs node_count() entries.
  std::vector<bool> skipped(document.node_count(), false);
  // Only the span itself is flagged; the b inside it is not, yet "out" must vanish with it.
  skipped[x->position()] = true;
  // The nav lies between the two divs in the page but is not listed, so its text must not appear.
  const std::vector<html::Element> blocks = {*a, *b};
  EXPECT_EQ(page_markdown(document, blocks, &skipped, kPage, SIZE_MAX, "By Ada · 2024-05-01"),
            "*By Ada · 2024-05-01*\n\n## First\n\nkept text\n\nSecond \\*block\\*");
  // A null skipped pointer leaves nothing out, and without the last argument there is no opening
  // line.
  EXPECT_EQ(page_markdown(document, blocks, nullptr, kPage, SIZE_MAX),
            "## First\n\nkept left **out**text\n\nSecond \\*block\\*");

  // Plain text: one paragraph per line that holds a word, escaped.
  EXPECT_EQ(text_markdown("One [line]\n\n  \n# two", SIZE_MAX, "Site"), "*Site*\n\nOne \\[line\\]\n\n\\# two");
}

TEST(PageMarkdown, TextIsEscapedWhereItWouldBeMarkup) {
  // Escapes depend on the neighbours. "<b" could open a tag but "a < b" could not; "&amp;amp;"
  // decodes to "&amp;", which a Markdown reader would decode again, while AT&T is no entity. An
  // underscore between letters stays, but the one in "5_ " is escaped. "-5" needs nothing because
  // a list marker must be followed by a blank.
  expect_cases({
      {"entities decoded, then escaped where markup could start",
       "<article><p>&lt;b&gt; is a tag, a &lt; b, &amp;amp; and AT&amp;T, [x](y), a\\b, `tick`</p></article>",
       "\\<b> is a tag, a < b, \\&amp; and AT&T, \\[x\\](y), a\\\\b, \\`tick\\`"},
      {"emphasis characters unless blanks or letters surround them",
       "<article><p>2 * 3 *a* snake_case _under_ 5_ ~x~ a ~ b</p></article>",
       "2 * 3 \\*a\\* snake_case \\_under\\_ 5\\_ \\~x\\~ a ~ b"},
      {"what would start a block at the start of a line",
       "<article><p># not a heading</p><p>1. not a list</p><p>2024) year</p><p>- dash</p><p>+ plus</p>"
       "<p>&gt; not a quote</p><p>* star</p><p>--- rule</p><p>=</p><p>-5 and 3.14 stay</p></article>",
       "\\# not a heading\n\n1\\. not a list\n\n2024\\) year\n\n\\- dash\n\n\\+ plus\n\n\\> not a quote\n\n"
       "\\* star\n\n\\--- rule\n\n\\=\n\n-5 and 3.14 stay"},
      {"inside a line they are text", "<article><p>a # b - c > d 1. e</p></article>", "a # b - c > d 1. e"},
      {"hashes in a heading", "<article><h2>C# and F#</h2></article>", "## C\\# and F\\#"},
      {"pipes only in table cells", "<article><p>a | b</p></article>", "a | b"},
  });
}

// Writing stops once the piece asked for is complete; the piece is the same as the one
// cut from the whole Markdown, at every start and length, and still marked as cut.
TEST(PageMarkdown, WritingStopsWhereThePieceEnds) {
  std::string html = "<article>";
  for (int i = 0; i < 40; ++i) {
    // The number makes each section differ, so a piece taken from the wrong place cannot match by
    // chance. The mix of blocks lets cuts fall inside tables, fences, quotes and links, and the é
    // lets them fall inside a character.
    html += "<h2>Part " + std::to_string(i) + "</h2><p>Some <b>bold</b> text and <a href='/l" + std::to_string(i) +
            "'>a link</a> then caf\u00e9  \n words.</p><ul><li>one<li>two <i>it</i></ul>"
            "<table><tr><th>k<th>v<tr><td>a<td>b</table><pre>code  line\n  more</pre><blockquote>q</blockquote>"
            "<p>trailing<br></p>";
  }
  html += "</article>";
  const std::string whole = markdown(html);
  // Ensures that the size check below runs for each length at least at start 0: the largest needs
  // 0 + 4000 + 200 bytes to be less than the whole.
  ASSERT_GT(whole.size(), 5000u);
  for (std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{997}, std::size_t{4000}}) {
    // The bound lets a start fall just past the end, where page_piece reports the size of the
    // text, so the two agree only if the writer reached the end.
    for (std::size_t start = 0; start < whole.size() + 10; start += 331) {
      // The limit counts from the beginning of the Markdown, so it is start + length and not
      // length.
      const std::string part = markdown(html, kPage, start + length);
      // page_piece adds the truncation marker only when text follows the piece. A writer that
      // stopped at exactly start + length bytes would lose that marker, so it has to go at least a
      // little further.
      ASSERT_EQ(page_piece(part, start, length), page_piece(whole, start, length)) << start << " + " << length;
      // The writer may run past the limit, so stopping early is only required when more than 200
      // bytes remain after the piece.
      if (start + length + 200 < whole.size()) EXPECT_LT(part.size(), whole.size()) << start << " + " << length;
    }
  }
}

// Elements in any order and nesting, broken HTML included: the Markdown is valid UTF-8,
// holds no script text, and a piece of it read on the way is the piece of the whole.
TEST(PageMarkdown, AnyNestingGivesConsistentMarkdown) {
  // A fixed seed gives the same pages on every run, so a failure can be repeated.
  std::uint32_t state = 11;
  const auto next = [&](std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    // The high bits are used because the low bits of such a generator repeat after short cycles.
    // The result lies in 0 to n - 1, and n must not be zero. From state 11 the first draw is
    // 54149, and 54149 % 60 is 29, so the first page has 39 parts.
    return (state >> 16) % n;
  };
  // Opening and closing tags are separate entries, so they are drawn unbalanced and out of place.
  // The text entries look like Markdown and must come out escaped where needed.
  const char* parts[] = {"<p>", "</p>", "<ul>", "</ul>", "<ol start=3>", "<li>", "</li>", "<table>", "<tr>", "<td>",
                         "<th colspan=2>", "<td rowspan=2>", "</table>", "<pre>", "</pre>", "<code>", "</code>",
                         "<a href='/x'>", "<a href='javascript:x'>", "</a>", "<b>", "</b>", "<i>", "</i>", "<h2>",
                         "</h2>", "<blockquote>", "</blockquote>", "<br>", "<hr>", "<img src=i.png alt='a]b'>",
                         "<script>secret()</script>", "<caption>", "word ", "caf\u00e9 ", "1. ", "# ", "* ", "_x_ ",
                         "a|b ", "`t` ", "[l](u) ", "\n  ", "!", "&amp;lt; "};
  for (int page = 0; page < 400; ++page) {
    std::string html = "<article>";
    // n is drawn once, in the loop's initialiser, and gives 10 to 69 parts per page.
    for (int i = 0, n = 10 + static_cast<int>(next(60)); i < n; ++i) html += parts[next(std::size(parts))];
    const std::string whole = markdown(html);
    ASSERT_TRUE(is_valid_utf8(whole)) << html;
    // The word occurs in no other part, so finding it means script text was written.
    EXPECT_EQ(whole.find("secret"), std::string::npos) << html;
    // A page may yield no text at all; all three starts are then 0 and both sides give the same
    // marker for an empty page.
    for (std::size_t start : {std::size_t{0}, whole.size() / 3, whole.size() / 2}) {
      const std::size_t length = 1 + next(40);
      const std::string part = markdown(html, kPage, start + length);
      ASSERT_EQ(page_piece(part, start, length), page_piece(whole, start, length)) << html;
    }
  }
}

// Hostile nesting: every level holds text, so a writer that repeats prefixes, copies text
// per level or rebuilds strings would grow with the square of the depth. The output and
// the text read stay within a small multiple of the page.
TEST(PageMarkdown, DeepNestingStaysLinear) {
  const auto repeat = [](const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
  };
  // The tags are left unclosed, so each repetition nests inside the one before. The list page has
  // about 54,000 bytes, but indenting 3000 levels in full at two spaces each would write about 9
  // million, far over the limit of eight times the page.
  const std::string pages[] = {
      "<article>" + repeat("<ul><li>item text ", 3000) + "</article>",
      "<article>" + repeat("<blockquote>quoted text ", 3000) + "</article>",
      "<article>" + repeat("<table><tr><td>cell text<td>", 2000) + "</article>",
      "<article>" + repeat("<b><a href='/x'><i>linked <code>code</code> text ", 3000) + "</article>",
      "<article>" + repeat("<ol><li><pre>pre\ntext</pre><h2>heading ", 2000) + "</article>",
  };
  for (const auto& html : pages) {
    // The counter is a running total, so only the difference across the call counts, parsing
    // included.
    const std::uint64_t before = html::text_bytes_read();
    const std::string out = markdown(html);
    const std::uint64_t read = html::text_bytes_read() - before;
    // Without this, writing nothing would satisfy both limits below. Messages show only the first
    // 60 bytes because the pages are tens of thousands long.
    EXPECT_FALSE(out.empty()) << html.substr(0, 60);
    EXPECT_LT(out.size(), 8 * html.size()) << html.substr(0, 60);
    EXPECT_LT(read, 3 * html.size()) << html.substr(0, 60);
  }
}

}  // namespace
}  // namespace discovery
