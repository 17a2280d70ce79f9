// The readable content and the metadata of a page, phase by phase, on small pages that
// show each rule: what is pruned, which container wins, what joins it, what is cleaned
// out of it, when the page's own copy of its article is taken, and where each piece of
// metadata comes from.
#include "fetch/readable.hpp"

#include <string>

#include <gtest/gtest.h>

#include "fetch/page_metadata.hpp"
#include "fetch/page_reading.hpp"
#include "html/html.hpp"

namespace discovery {
namespace {

constexpr std::string_view kUrl = "https://news.example/2024/story.html";

std::string markdown(const std::string& html) { return read_page(html, PageFormat::markdown, kUrl).text; }

// Prose that scores as a paragraph: long enough, with commas.
std::string prose(const std::string& word, int sentences = 4) {
  std::string out;
  for (int i = 0; i < sentences; ++i) {
    out += "The " + word + " report, published today, says that the river, the bridge and the town hall were "
           "rebuilt after the flood. ";
  }
  return out;
}

std::string article_of(const std::string& word) {
  return "<p>" + prose(word) + "</p><p>" + prose(word) + "</p><p>" + prose(word) + "</p>";
}

TEST(Readable, FurnitureIsPrunedByTagRoleNameAndHiding) {
  const struct {
    const char* name;
    std::string furniture;
  } cases[] = {
      {"nav", "<nav>furniture words</nav>"},
      {"aside", "<aside><p>furniture words, and more of them, and more of them again</p></aside>"},
      {"footer", "<footer><p>furniture words, and more of them, and more of them again</p></footer>"},
      {"a header outside the content", "<header>furniture words</header>"},
      {"noscript", "<noscript>furniture words</noscript>"},
      {"form controls", "<select><option>furniture words</option></select><button>furniture words</button>"},
      {"hidden", "<p hidden>furniture words</p>"},
      {"aria-hidden", "<p aria-hidden=\"true\">furniture words</p>"},
      {"display:none", "<p style=\"color: red; display : none\">furniture words</p>"},
      {"visibility:hidden", "<p style=\"visibility:hidden\">furniture words</p>"},
      {"role navigation", "<div role=\"navigation\">furniture words</div>"},
      {"role dialog", "<div role=\"dialog\"><p>furniture words, and more of them, and more again</p></div>"},
      {"a comments section", "<div id=\"comments\"><p>" + prose("furniture") + "</p></div>"},
      {"a share bar", "<div class=\"share-bar\">furniture words</div>"},
      {"a share bar in a namespace", "<div class=\"c-share-bar-top\"><p>" + prose("furniture", 1) + "</p></div>"},
      {"a cookie notice", "<div class=\"cookie-consent\"><p>furniture words, and more, and more again</p></div>"},
      {"related articles", "<section class=\"related-posts\"><p>" + prose("furniture", 1) + "</p></section>"},
      {"a newsletter box", "<div class=\"newsletter-signup\"><p>furniture words, and more, and more</p></div>"},
      {"a gallery's legends", "<ul class=\"legends\"><li><h2>1/50</h2><p>" + prose("furniture", 1) + "</p></li></ul>"},
      {"a flyout", "<div id=\"mod-flyout\"><h2>Report furniture</h2><p>" + prose("furniture", 1) + "</p></div>"},
  };
  for (const auto& c : cases) {
    const std::string html = "<html><body><div class=\"story\">" + article_of("town") + c.furniture +
                             "</div></body></html>";
    const std::string md = markdown(html);
    EXPECT_NE(md.find("town report"), std::string::npos) << c.name << "\n" << md;
    EXPECT_EQ(md.find("furniture"), std::string::npos) << c.name << "\n" << md;
  }
}

TEST(Readable, ContentWordsKeepAFurnitureName) {
  // "post-footer" may hold the end of the post: a content word beside a furniture word.
  const std::string html = "<body><div class=\"story\">" + article_of("town") +
                           "<div class=\"post-footer\"><p>" + prose("closing", 1) + "</p></div></div></body>";
  EXPECT_NE(markdown(html).find("closing report"), std::string::npos);
}

TEST(Readable, ALayoutContainerNamedLikeFurnitureIsStillRead) {
  // The whole page sits in a container whose name says "sidebar": its name describes the
  // layout, not its content.
  const std::string html = "<body><div class=\"layout-two-col-sidebar-right\"><div class=\"story\">" +
                           article_of("town") + "</div></div></body>";
  EXPECT_NE(markdown(html).find("town report"), std::string::npos);
}

TEST(Readable, ProseWinsOverAListOfLinks) {
  std::string links = "<div class=\"box\"><ul>";
  for (int i = 0; i < 60; ++i) links += "<li><a href=\"/l" + std::to_string(i) + "\">A much longer link title here</a></li>";
  links += "</ul></div>";
  const std::string html = "<body>" + links + "<div class=\"box\">" + article_of("town") + "</div></body>";
  const std::string md = markdown(html);
  EXPECT_NE(md.find("town report"), std::string::npos) << md;
  EXPECT_EQ(md.find("A much longer link title"), std::string::npos) << md;
}

TEST(Readable, SiblingsThatReadAsPartOfTheContentJoinIt) {
  // The winner's neighbours: a paragraph of prose outside it joins it; a link list does not.
  const std::string html = "<body><div id=\"wrap\"><div class=\"story\">" + article_of("town") +
                           "</div><p>" + prose("sibling", 1) + "</p><div class=\"box\"><a href=\"/a\">Home page</a> "
                           "<a href=\"/b\">Other page</a> <a href=\"/c\">More pages</a></div></div></body>";
  const std::string md = markdown(html);
  EXPECT_NE(md.find("town report"), std::string::npos) << md;
  EXPECT_NE(md.find("sibling report"), std::string::npos) << md;
  EXPECT_EQ(md.find("Other page"), std::string::npos) << md;
}

TEST(Readable, WidgetsInsideTheContentAreCleanedOut) {
  std::string links = "<div class=\"box\">";
  for (int i = 0; i < 8; ++i) links += "<a href=\"/t" + std::to_string(i) + "\">Tagged story " + std::to_string(i) + "</a> ";
  links += "</div>";
  const std::string html = "<body><div class=\"story\">" + article_of("town") + links +
                           "<form><input name=q><input type=submit><label>Search this site</label></form>"
                           "<ul><li>plain item one</li><li>plain item two</li></ul></div></body>";
  const std::string md = markdown(html);
  EXPECT_NE(md.find("town report"), std::string::npos) << md;
  EXPECT_EQ(md.find("Tagged story"), std::string::npos) << md;
  EXPECT_EQ(md.find("Search this site"), std::string::npos) << md;
  // A short list of plain items is content.
  EXPECT_NE(md.find("- plain item one"), std::string::npos) << md;
}

TEST(Readable, ButtonsDoNotMakeABlockAForm) {
  // A section of the article with its own buttons (a theme picker's previews) is read; a
  // block of fields is a form.
  std::string buttons;
  for (int i = 0; i < 4; ++i) buttons += "<button type=\"button\">Preview " + std::to_string(i) + "</button>";
  const std::string html = "<body><div class=\"story\">" + article_of("town") +
                           "<div class=\"panel\"><h3>Themes</h3><p>Make it match your style, in one click.</p>" +
                           buttons + "</div><div class=\"panel\"><p>Your name, and your town:</p>"
                           "<input name=a><input name=b><input name=c></div></div></body>";
  const std::string md = markdown(html);
  EXPECT_NE(md.find("Make it match your style"), std::string::npos) << md;
  EXPECT_EQ(md.find("Preview"), std::string::npos) << md;
  EXPECT_EQ(md.find("Your name"), std::string::npos) << md;
}

TEST(Readable, AFurnitureHeadingAfterTheTextEndsItsContainer) {
  // A blog's comments as flat paragraphs after the post, opened by a heading named or
  // worded as theirs: what follows it is not read. At the top of a container, such a
  // heading names a box and ends nothing.
  for (const std::string heading : {std::string("<h2 id=\"comments\">Comments</h2>"),
                                    std::string("<h3>3 Responses to &ldquo;The town&rdquo;</h3>"),
                                    std::string("<h3>12 comments</h3>")}) {
    const std::string html = "<body><div class=\"box\">" + article_of("town") + heading + "<p>" +
                             prose("reader", 2) + "</p><p>" + prose("reader", 2) + "</p></div></body>";
    const std::string md = markdown(html);
    EXPECT_NE(md.find("town report"), std::string::npos) << heading << "\n" << md;
    EXPECT_EQ(md.find("reader report"), std::string::npos) << heading << "\n" << md;
  }
  const std::string top = "<body><div class=\"box\"><h2>Comments</h2>" + article_of("town") + "</div></body>";
  EXPECT_NE(markdown(top).find("town report"), std::string::npos);
}

TEST(Readable, ALandmarkIsReadWhenTheWinnerIsAShortPartOfIt) {
  // A product page in main: feature boxes too short to score as prose, and one notice
  // that does. The page says main is its content, and main has little besides text.
  std::string features = "<ul>";
  for (int i = 0; i < 30; ++i) {
    features += "<li><h2>Feature " + std::to_string(i) + "</h2><p>Edit pages live</p></li>";
  }
  features += "</ul>";
  const std::string html = "<body><nav>site menu</nav><main>" + features + "<div class=\"notice\"><p>" +
                           prose("notice", 3) + "</p></div></main></body>";
  const std::string md = markdown(html);
  EXPECT_NE(md.find("notice report"), std::string::npos) << md;
  EXPECT_NE(md.find("Feature 0"), std::string::npos) << md;
  EXPECT_NE(md.find("Edit pages live"), std::string::npos) << md;
  // A winner of an article's length keeps its place beside the rest of main.
  const std::string article = "<body><main><div class=\"story\">" + article_of("town") + "</div>" + features +
                              "</main></body>";
  EXPECT_EQ(markdown(article).find("Feature 0"), std::string::npos) << markdown(article);
}

TEST(Readable, AListOfSentencesAroundLinksIsContent) {
  // Each item names its link and says what it is: a post's list of changes, not a menu.
  std::string changes = "<ul>";
  for (int i = 0; i < 4; ++i) {
    changes += "<li>Anna Berg <a href=\"/bug/" + std::to_string(i) + "\">fixed the scrolling of long lists</a> in the "
               "settings dialog window</li>";
  }
  changes += "</ul>";
  std::string menu = "<ul>";
  for (int i = 0; i < 4; ++i) menu += "<li><a href=\"/m" + std::to_string(i) + "\">Menu entry</a></li>";
  menu += "</ul>";
  const std::string md = markdown("<body><div class=\"story\">" + article_of("town") + changes + menu + "</div></body>");
  EXPECT_NE(md.find("fixed the scrolling"), std::string::npos) << md;
  EXPECT_EQ(md.find("Menu entry"), std::string::npos) << md;
}

TEST(Readable, AnImageWhoseAltTextIsASlugIsLeftOut) {
  // An upload's name ("coffee-cup-art-02") says nothing of the image; words do.
  const std::string html = "<body><div class=\"story\">" + article_of("town") +
                           "<img src=\"/a.jpg\" alt=\"coffee-cup-art-02\"><img src=\"/b.jpg\" alt=\"the new bridge\">"
                           "<img src=\"/c.jpg\" alt=\"well-known\"></div></body>";
  const std::string md = markdown(html);
  EXPECT_NE(md.find("town report"), std::string::npos) << md;
  EXPECT_EQ(md.find("coffee-cup-art"), std::string::npos) << md;
  EXPECT_NE(md.find("the new bridge"), std::string::npos) << md;
  EXPECT_NE(md.find("well-known"), std::string::npos) << md;  // two words joined are a word
}

TEST(Readable, ThePagesOwnCopyOfItsArticleWhenTheMarkupGivesLittle) {
  const std::string body = prose("ledger", 6);
  const std::string json_ld = R"({"@context":"https://schema.org","@type":"NewsArticle","headline":"H",)"
                              R"("articleBody":")" + body + R"(\nSecond paragraph of the body."})";
  const std::string html = "<html><head><script type=\"application/ld+json\">" + json_ld +
                           "</script></head><body><div id=\"app\"><p>Loading the story, please wait.</p></div></body></html>";
  const std::string md = markdown(html);
  EXPECT_NE(md.find("ledger report"), std::string::npos) << md;
  EXPECT_NE(md.find("\n\nSecond paragraph of the body."), std::string::npos) << md;
  EXPECT_EQ(md.find("Loading the story"), std::string::npos) << md;
  // Markup that holds the article is read, not its copy.
  const std::string full = "<html><head><script type=\"application/ld+json\">" + json_ld + "</script></head><body>"
                           "<div class=\"story\">" + article_of("town") + "</div></body></html>";
  EXPECT_EQ(markdown(full).find("ledger report"), std::string::npos);
}

TEST(Readable, APageThatIsNoArticleGivesItsSelectorBlock) {
  // A list of results: nothing scores as prose, so the pruned selector block is read
  // rather than a scrap of it, and never nothing at all.
  std::string html = "<body><nav>site menu</nav><main><table>";
  for (int i = 0; i < 10; ++i) {
    html += "<tr><td><a href=\"/r" + std::to_string(i) + "\">Result " + std::to_string(i) + "</a></td><td>4.09 GB</td></tr>";
  }
  html += "</table></main></body>";
  const std::string md = markdown(html);
  EXPECT_NE(md.find("Result 0"), std::string::npos) << md;
  EXPECT_NE(md.find("Result 9"), std::string::npos) << md;
  EXPECT_EQ(md.find("site menu"), std::string::npos) << md;
}

// --- Metadata -------------------------------------------------------------------------------

PageMetadata metadata(const std::string& head, const std::string& body = "") {
  const auto document = html::Document::parse("<html lang=\"en-GB\"><head>" + head + "</head><body>" + body +
                                              "</body></html>");
  return page_metadata(document, kUrl);
}

TEST(Readable, TitleSourcesInTheirOrder) {
  const std::string ld = R"(<script type="application/ld+json">{"@type":"Article","headline":"LD headline"}</script>)";
  const struct {
    const char* name;
    std::string head, body, title;
  } cases[] = {
      {"og:title first", "<meta property=\"og:title\" content=\" OG  title \"><title>T | Site</title>" + ld,
       "<h1>T</h1>", "OG title"},
      {"then the JSON-LD headline", "<title>T | Site</title>" + ld, "<h1>T</h1>", "LD headline"},
      {"then an h1 that stands in the title", "<title>The Big Story | News Site</title>",
       "<h1>Other</h1><h1> the big\n story</h1>", "the big story"},
      {"then the title without the site's name", "<title>The Big Story | News Site</title>"
       "<meta property=\"og:site_name\" content=\"News Site\">", "<h1>Unrelated</h1>", "The Big Story"},
      {"or without the host", "<title>The Big Story - news.example</title>", "", "The Big Story"},
      {"a dash that is no site part stays", "<title>Before - After</title>", "", "Before - After"},
      {"a tail that names no site stays", "<title>Ode | Poem</title>", "", "Ode | Poem"},
  };
  for (const auto& c : cases) EXPECT_EQ(metadata(c.head, c.body).title, c.title) << c.name;
}

TEST(Readable, BylineDateSiteAndTheRest) {
  const std::string ld = R"(<script type="application/ld+json">{"@graph":[{"@type":"WebSite","name":"W"},)"
                         R"({"@type":["NewsArticle"],"author":[{"@type":"Person","name":"Ada Lovelace"},)"
                         R"({"name":"Alan Turing"}],"datePublished":"2024-03-01T10:00:00Z","publisher":{"name":"LD Site"},)"
                         R"("description":"LD description"}]}</script>)";
  const auto from_ld = metadata(ld);
  EXPECT_EQ(from_ld.byline, "Ada Lovelace, Alan Turing");
  EXPECT_EQ(from_ld.published, "2024-03-01T10:00:00Z");
  EXPECT_EQ(from_ld.site_name, "LD Site");
  EXPECT_EQ(from_ld.description, "LD description");
  EXPECT_EQ(from_ld.language, "en-GB");

  const auto from_meta = metadata(
      "<meta name=\"author\" content=\"Grace Hopper\"><meta property=\"article:published_time\" "
      "content=\"2023-12-24\"><meta property=\"og:site_name\" content=\"OG Site\"><meta name=\"description\" "
      "content=\"Meta description\"><link rel=\"canonical\" href=\"/2024/canonical.html\">" + ld);
  EXPECT_EQ(from_meta.byline, "Ada Lovelace, Alan Turing");  // the article's own record first
  EXPECT_EQ(from_meta.published, "2023-12-24");              // the meta tag first, as written
  EXPECT_EQ(from_meta.site_name, "OG Site");
  EXPECT_EQ(from_meta.description, "Meta description");
  EXPECT_EQ(from_meta.canonical_url, "https://news.example/2024/canonical.html");

  EXPECT_EQ(metadata("<meta name=\"author\" content=\"BY  Grace Hopper\">").byline, "Grace Hopper");  // one "By"
  const auto profile = metadata("<meta property=\"article:author\" content=\"https://social.example/ada\">");
  EXPECT_EQ(profile.byline, "");  // an address is no name
  // A site name that is the site's address is no name either: the next source's is taken.
  EXPECT_EQ(metadata("<meta property=\"og:site_name\" content=\"https://www.news.example/\">" + ld).site_name, "LD Site");
  const auto broken = metadata("<script type=\"application/ld+json\">{\"@type\": \"Article\", </script>"
                               "<meta name=\"author\" content=\"Meta Author\">");
  EXPECT_EQ(broken.byline, "Meta Author");
}

TEST(Readable, TheMetadataLineOpensTheMarkdown) {
  const std::string page = "<html><head><title>Story</title><meta name=\"author\" content=\"Ada *Lovelace*\">"
                           "<meta property=\"article:published_time\" content=\"2024-03-01\">"
                           "<meta property=\"og:site_name\" content=\"News\"></head><body><div class=\"story\">" +
                           article_of("town") + "</div></body></html>";
  const PageContent content = read_page(page, PageFormat::markdown, kUrl);
  EXPECT_EQ(content.text.substr(0, content.text.find('\n')), "*By Ada \\*Lovelace\\* \u00b7 2024-03-01 \u00b7 News*");
  EXPECT_EQ(content.title, "Story");
  EXPECT_EQ(content.metadata.site_name, "News");
  // No line when the page says nothing of itself; none of it in the plain text.
  const std::string bare = "<html><head><title>Story</title></head><body>" + article_of("town") + "</body></html>";
  EXPECT_EQ(markdown(bare).substr(0, 3), "The");
  EXPECT_EQ(read_page(page, PageFormat::text, kUrl).text.find("Lovelace"), std::string::npos);

  // The line is part of the text: pieces cut anywhere join up to the whole.
  const std::string whole = content.text;
  for (std::size_t length : {std::size_t{1}, std::size_t{9}, std::size_t{40}, std::size_t{333}}) {
    std::string joined;
    for (std::size_t start = 0; start < whole.size(); start += length) {
      const std::string part = read_page(page, PageFormat::markdown, kUrl, start + length).text;
      joined += cut_page_piece(part, start, length).text;
    }
    EXPECT_EQ(joined, whole) << length;
  }
}

}  // namespace
}  // namespace discovery
