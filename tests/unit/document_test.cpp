// Fetched bodies as documents: their kind, their character set as browsers decide it, and
// the Markdown form of the documents that are not HTML.
#include "fetch/document.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/charset.hpp"
#include "common/text.hpp"
#include "fetch/page_reading.hpp"

namespace discovery {
namespace {

using namespace std::string_literals;

// Pages in legacy encodings, the bytes written by another encoder (Python's codecs) from
// the text beside them.
struct Legacy {
  const char* label;
  std::string bytes;
  std::string text;
};
const Legacy kLegacy[] = {
    {"shift_jis", "\x8d\xa1\x93\xfa\x82\xcc\x93\x56\x8b\x43\x82\xcd\x90\xb0\x82\xea", "今日の天気は晴れ"},
    {"euc-jp", "\xba\xa3\xc6\xfc\xa4\xce\xc5\xb7\xb5\xa4\xa4\xcf\xc0\xb2\xa4\xec", "今日の天気は晴れ"},
    {"gbk", "\xbd\xf1\xcc\xec\xcc\xec\xc6\xf8\xba\xdc\xba\xc3", "今天天气很好"},
    {"gb2312", "\xbd\xf1\xcc\xec\xcc\xec\xc6\xf8\xba\xdc\xba\xc3", "今天天气很好"},
    {"big5", "\xa4\xb5\xa4\xd1\xa4\xd1\xae\xf0\xab\xdc\xa6\x6e", "今天天氣很好"},
    {"euc-kr", "\xbf\xc0\xb4\xc3\x20\xb3\xaf\xbe\xbe\xb0\xa1\x20\xc1\xc1\xb4\xd9", "오늘 날씨가 좋다"},
    {"windows-1251",
     "\xcf\xf0\xe8\xe2\xe5\xf2\x20\xe8\x20\xf5\xee\xf0\xee\xf8\xe5\xe3\xee\x20\xe4\xed\xff\x2e",
     "Привет и хорошего дня."},
    {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4\x2c\x20\xcd\xc9\xd2", "Привет, мир"},
    {"koi8-u", "\xbd\xc1\xce\xcf\xcb\x20\xa6\x20\xa7\xd6\xc1\xcb", "Ґанок і їжак"},
    {"windows-1252", "\x43\x61\x66\xe9\x20\x93\x64\xe9\x6a\xe0\x20\x76\x75\x94\x20\x96\x20\x35\x20\x80",
     "Café “déjà vu” – 5 €"},
    {"iso-8859-1", "\x43\x61\x66\xe9\x20\x93\x64\xe9\x6a\xe0\x20\x76\x75\x94\x20\x96\x20\x35\x20\x80",
     "Café “déjà vu” – 5 €"},
    {"iso-8859-2", "\x5a\x61\xbf\xf3\xb3\xe6\x20\x67\xea\xb6\x6c\xb1\x20\x6a\x61\xbc\xf1", "Zażółć gęślą jaźń"},
};

std::string page_of(std::string_view head, std::string_view text) {
  return "<html><head>" + std::string(head) + "<title>" + std::string(text) + "</title></head><body><article>" +
         std::string(text) + "</article></body></html>";
}

TEST(Document, LegacyEncodingsReadBackAsTheirCharacters) {
  for (const Legacy& c : kLegacy) {
    const std::string label = c.label;
    const struct {
      const char* where;
      std::string content_type;
      std::string head;
    } declarations[] = {
        {"header", "text/html; charset=" + label, ""},
        {"meta charset", "text/html", "<meta charset=\"" + label + "\">"},
        {"meta http-equiv", "", "<meta http-equiv=Content-Type content='text/html; charset=" + label + "'>"},
        // The header wins over a page that says otherwise.
        {"header over meta", "text/html;charset=\"" + label + "\"", "<meta charset=utf-8>"},
    };
    for (const auto& d : declarations) {
      const Document document = decode_document(page_of(d.head, c.bytes), d.content_type);
      const PageText page = extract_page_text(document.text);
      EXPECT_EQ(page.title, c.text) << label << " in " << d.where;
      EXPECT_EQ(page.text, c.text) << label << " in " << d.where;
      EXPECT_EQ(document.charset, encoding_for_label(label)->name) << label << " in " << d.where;
    }
  }
}

// A legacy declaration over bytes that are valid UTF-8 (an old <meta> on a page saved as
// UTF-8, a server's default charset) gives way to UTF-8; over ASCII, over bytes that are
// not UTF-8, or for an encoding that is not ASCII-compatible, it holds.
TEST(Document, ValidUtf8OutweighsALegacyDeclaration) {
  const std::string chinese = "今天天气很好";
  const std::string french = "Café “déjà vu” – 5 €";
  const struct {
    std::string content_type, head, text, charset, read;
  } cases[] = {
      {"text/html", "<meta charset=gb2312>", chinese, "utf-8", chinese},
      {"text/html", "<meta http-equiv=Content-Type content='text/html; charset=iso-8859-1'>", french, "utf-8",
       french},
      {"text/html; charset=ISO-8859-1", "", french, "utf-8", french},
      {"text/html; charset=shift_jis", "<meta charset=shift_jis>", chinese, "utf-8", chinese},
      // Nothing but ASCII: the declaration stands, and changes nothing.
      {"text/html", "<meta charset=windows-1251>", "plain words", "windows-1251", "plain words"},
      // Legacy bytes stay legacy (one UTF-8 sequence among them does not make the page UTF-8).
      {"text/html", "<meta charset=windows-1252>", "caf\xe9 and caf\xc3\xa9", "windows-1252",
       "café and cafÃ©"},
      // ISO-2022-JP is ASCII on the wire; its escapes decide.
      {"text/html", "<meta charset=iso-2022-jp>", "\x1b$B;O\x1b(B", "iso-2022-jp", "始"},
  };
  for (const auto& c : cases) {
    const Document document = decode_document(page_of(c.head, c.text), c.content_type);
    EXPECT_EQ(document.charset, c.charset) << c.content_type << " " << c.head;
    EXPECT_EQ(extract_page_text(document.text).text, c.read) << c.content_type << " " << c.head;
  }
}

// UTF-16 text found by its byte-order mark, markup and all.
TEST(Document, Utf16ByItsByteOrderMark) {
  auto widen = [](std::string_view ascii, bool big_endian) {
    std::string out;
    for (const char c : ascii) {
      if (big_endian) out += '\0';
      out += c;
      if (!big_endian) out += '\0';
    }
    return out;
  };
  const std::string text_le = "\x47\x00\x72\x00\xfc\x00\xdf\x00\x65\x00\x2c\x00\x20\x00\x16\x4e\x4c\x75"s;
  std::string text_be;
  for (std::size_t i = 0; i < text_le.size(); i += 2) text_be += std::string{text_le[i + 1], text_le[i]};
  for (const bool big_endian : {false, true}) {
    const std::string bom = big_endian ? "\xfe\xff" : "\xff\xfe";
    const std::string& text = big_endian ? text_be : text_le;
    // The mark wins over a header that says otherwise.
    const Document document =
        decode_document(bom + widen("<title>", big_endian) + text + widen("</title><p>", big_endian) + text,
                        "text/html; charset=windows-1252");
    EXPECT_EQ(document.charset, big_endian ? "utf-16be" : "utf-16le");
    EXPECT_EQ(extract_page_text(document.text).title, "Grüße, 世界");
    EXPECT_EQ(extract_page_text(document.text).text, "Grüße, 世界");
  }
}

// A page that is UTF-8, or declares nothing, is read exactly as it always was: the bytes
// as UTF-8, invalid sequences as U+FFFD.
TEST(Document, Utf8AndUndeclaredPagesAsBefore) {
  const std::string pages[] = {
      page_of("", "caf\xc3\xa9 \xe2\x82\xac"),
      page_of("<meta charset=utf-8>", "caf\xc3\xa9"),
      page_of("", "\x8d\xa1\x93\xfa caf\xe9"),  // legacy bytes, nothing declared
      page_of("<meta charset=\"x-no-such-encoding\">", "caf\xe9"),
      "no markup at all \xff\xfe",
  };
  for (const std::string& page : pages) {
    for (const char* type : {"", "text/html", "text/html; charset=utf-8", "text/html; charset=bogus"}) {
      const Document document = decode_document(page, type);
      EXPECT_EQ(document.text, utf8_lossy(page)) << type << ": " << page;
      EXPECT_EQ(document.charset, "utf-8");
      EXPECT_EQ(document.kind, DocumentKind::html);
    }
  }
}

TEST(Document, LabelsAndTheirSources) {
  const struct {
    const char* label;
    const char* name;  // nullptr: unknown
  } labels[] = {
      {"latin1", "windows-1252"}, {"ASCII", "windows-1252"},   {" iso-8859-1\t", "windows-1252"},
      {"gb2312", "gbk"},          {"x-sjis", "shift_jis"},     {"Shift_JIS", "shift_jis"},
      {"ks_c_5601-1987", "euc-kr"}, {"utf-16", "utf-16le"},   {"iso-8859-8-i", "iso-8859-8-i"},
      {"iso-2022-kr", "replacement"}, {"utf8", "utf-8"},       {"x-user-defined", "x-user-defined"},
      {"utf-7", nullptr},         {"", nullptr},               {"iso-8859-1 x", nullptr},
  };
  for (const auto& l : labels) {
    const Encoding* found = encoding_for_label(l.label);
    if (l.name == nullptr) {
      EXPECT_EQ(found, nullptr) << l.label;
    } else {
      ASSERT_NE(found, nullptr) << l.label;
      EXPECT_EQ(found->name, l.name) << l.label;
    }
  }
  // A label nobody knows is passed over and the next source asked.
  EXPECT_EQ(decode_document("<meta charset=koi8-r>", "text/html; charset=unknown").charset, "koi8-r");
  // The prescan: only the first 1,024 bytes, comments skipped, http-equiv needed for content.
  EXPECT_EQ(decode_document(std::string(1100, ' ') + "<meta charset=koi8-r>", "").charset, "utf-8");
  EXPECT_EQ(decode_document("<!-- <meta charset=koi8-r> --><meta charset=big5>", "").charset, "big5");
  EXPECT_EQ(decode_document("<meta content='text/html; charset=koi8-r'>", "").charset, "utf-8");
  EXPECT_EQ(decode_document("<meta name=x content=\"charset=koi8-r\" http-equiv=\"Content-Type\">", "").charset,
            "koi8-r");
  EXPECT_EQ(decode_document("<meta charset=utf-16le>caf\xc3\xa9", "").charset, "utf-8");
  // XML and feeds: the XML declaration, after the header.
  EXPECT_EQ(decode_document("<?xml version=\"1.0\" encoding=\"windows-1251\"?><rss/>", "application/rss+xml").charset,
            "windows-1251");
  EXPECT_EQ(decode_document("<?xml version='1.0' encoding='windows-1251'?><rss/>", "text/xml; charset=koi8-r").charset,
            "koi8-r");
}

// The list of every label is read after start-up, when whatever the table was made from is
// gone: each label must still be itself (the standard's 228, none twice, each lower case)
// and name an encoding whose own labels include it.
TEST(Document, EveryLabelReadsBackAfterStartUp) {
  const std::vector<std::string_view> labels = encoding_labels();
  ASSERT_EQ(labels.size(), 228u);
  EXPECT_EQ(labels.front(), "unicode-1-1-utf-8");
  EXPECT_EQ(labels.back(), "x-user-defined");
  std::set<std::string_view> seen;
  for (const std::string_view label : labels) {
    ASSERT_FALSE(label.empty());
    EXPECT_TRUE(seen.insert(label).second) << label;
    EXPECT_EQ(to_lower_ascii(label), label);
    const Encoding* encoding = encoding_for_label(label);
    ASSERT_NE(encoding, nullptr) << label;
    EXPECT_EQ(encoding_for_label(encoding->name), encoding) << label;
  }
}

// Where ICU's converters differ from what browsers decode, browsers are followed.
TEST(Document, BytesDecodedAsBrowsersDo) {
  const struct {
    const char* label;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"windows-1252", "\x81\x8d\x8f\x90\x9d", "\u0081\u008d\u008f\u0090\u009d"},
      {"windows-1250", "\x81\x83", "\u0081\u0083"},
      {"koi8-u", "\xae\xbe", "ўЎ"},
      {"gbk", "\x80", "€"},
      {"gb18030", "a\x80z", "a€z"},
      {"shift_jis", "\x82", "\ufffd"},          // a lead byte with nothing after it
      {"shift_jis", "\x82!", "\ufffd!"},     // the ASCII after a bad lead byte is kept
      {"shift_jis", "\x82\x61", "Ｂ"},       // ... but an ASCII trail byte is a trail
      {"shift_jis", "\xa0\xfd", "\ufffd\ufffd"},
      {"euc-kr", "\x80\xb3\xaf", "\ufffd날"},
      {"big5", "\xff\xa4\xb5", "\ufffd今"},
      {"euc-kr", "\xff" "ok", "\ufffd" "ok"},
      {"utf-16le", "a\x00\x00\xd8"s, "a\ufffd"},  // a lone surrogate
      {"iso-2022-kr", "anything", "\ufffd"},
      {"x-user-defined", "a\x80\xff", "a\uf780\uf7ff"},
      {"iso-8859-2", "\x80\xa0", "\u0080\u00a0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_to_utf8(c.bytes, *encoding_for_label(c.label)), c.text) << c.label;
  }
}

TEST(Document, KindFromTypeAndBytes) {
  const struct {
    const char* content_type;
    std::string bytes;
    DocumentKind kind;
    const char* type;  // as the result reports it
  } cases[] = {
      {"text/html; charset=utf-8", "%PDF-1.5 but declared as HTML", DocumentKind::html, "text/html"},
      {"application/xhtml+xml", "<?xml version='1.0'?><html/>", DocumentKind::html, "application/xhtml+xml"},
      {"", "<p>undeclared</p>", DocumentKind::html, "text/html"},
      {"", std::string("\0\x01\x02 binary noise", 17), DocumentKind::html, "text/html"},
      {"", "%PDF-1.4\n...", DocumentKind::pdf, "application/pdf"},
      {"application/octet-stream", "%PDF-1.4\n...", DocumentKind::pdf, "application/octet-stream"},
      {"", " {\"a\": [1, 2]}", DocumentKind::json, "application/json"},
      {"text/plain", "[1, 2, 3]", DocumentKind::json, "text/plain"},
      {"text/plain", "[link](http://a.example) is Markdown, not JSON", DocumentKind::text, "text/plain"},
      {"", "<?xml version=\"1.0\"?><rss></rss>", DocumentKind::xml, "application/xml"},
      {"", "\xef\xbb\xbf<!doctype html><p>a page with a mark", DocumentKind::html, "text/html"},
      {"application/octet-stream", "\xff\xfeU\0T\0F\0"s, DocumentKind::text, "application/octet-stream"},
      {"text/plain", "\xef\xbb\xbfplain text with a mark", DocumentKind::text, "text/plain"},
      {"application/octet-stream", "just words\nand lines\n", DocumentKind::text, "application/octet-stream"},
      {"application/octet-stream", std::string("\x89PNG\r\n\x1a\n\0\0", 10), DocumentKind::other,
       "application/octet-stream"},
      {"Application/JSON; charset=utf-8", "{}", DocumentKind::json, "application/json"},
      {"application/ld+json", "{}", DocumentKind::json, "application/ld+json"},
      {"application/rss+xml", "<rss/>", DocumentKind::xml, "application/rss+xml"},
      {"text/xml", "<a/>", DocumentKind::xml, "text/xml"},
      {"application/pdf", "not really", DocumentKind::pdf, "application/pdf"},
      {"text/markdown", "# Title", DocumentKind::text, "text/markdown"},
      {"text/csv", "a,b", DocumentKind::text, "text/csv"},
      {"application/javascript", "let a = 1;", DocumentKind::text, "application/javascript"},
      {"image/png", "\x89PNG", DocumentKind::other, "image/png"},
      {"application/zip", "PK\x03\x04", DocumentKind::other, "application/zip"},
      {"video/mp4", "....", DocumentKind::other, "video/mp4"},
  };
  for (const auto& c : cases) {
    const Document document = decode_document(c.bytes, c.content_type);
    EXPECT_EQ(document.kind, c.kind) << c.content_type << ": " << c.bytes;
    EXPECT_EQ(document.content_type, c.type) << c.content_type << ": " << c.bytes;
  }
  Document image = decode_document(std::string(5120, '\x01'), "image/png; q=1");
  EXPECT_EQ(not_a_text_document(image).message, "cannot read image/png documents (5120 bytes): not a text document");
}

TEST(Document, MarkdownOfTextAndJson) {
  EXPECT_EQ(plain_text_markdown("line one\nline two\n    indented code\n", "text/plain"),
            "```\nline one\nline two\n    indented code\n```");
  EXPECT_EQ(plain_text_markdown("# Title\n\n- a\n- b", "text/markdown"), "# Title\n\n- a\n- b");
  // A fence no backtick run inside can close.
  EXPECT_EQ(fenced_block("a ```` b"), "`````\na ```` b\n`````");
  EXPECT_EQ(json_markdown("{\"items\": [1, 2, 3], \"b\": {\"z\": 1, \"a\": \"x\"}}"),
            "```json\n{\n  \"items\": [\n    1,\n    2,\n    3\n  ],\n  \"b\": {\n    \"z\": 1,\n    \"a\": \"x\"\n  }\n}\n```");
  EXPECT_EQ(json_markdown("{\"broken\": "), "```json\n{\"broken\": \n```");
  EXPECT_EQ(json_markdown(std::string(100000, '[')), "```json\n" + std::string(100000, '[') + "\n```");
}

TEST(Document, FeedsAsMarkdown) {
  const std::string rss =
      "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Station &amp; News</title>"
      "<link>https://news.example/</link><description>All of it</description>"
      "<item><title>First [story]</title><link>https://news.example/1</link>"
      "<pubDate>Tue, 10 Jun 2025 04:00:00 GMT</pubDate><description><![CDATA[<p>Short   summary.</p>]]></description></item>"
      "<item><title>Second</title><link>https://news.example/a (b)</link></item>"
      "</channel></rss>";
  auto feed = feed_markdown(rss);
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->title, "Station & News");
  EXPECT_EQ(feed->text,
            "# Station & News\n\n- [First \\[story\\]](https://news.example/1)\n  Tue, 10 Jun 2025 04:00:00 GMT\n"
            "  Short summary.\n\n- [Second](<https://news.example/a (b)>)");
  const std::string atom =
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"text\">Dev log</title>"
      "<entry><title>Release 2</title><link rel=\"alternate\" href=\"https://dev.example/r2\"/>"
      "<updated>2025-06-01T10:00:00Z</updated><summary>Faster.</summary></entry></feed>";
  feed = feed_markdown(atom);
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->title, "Dev log");
  EXPECT_EQ(feed->text, "# Dev log\n\n- [Release 2](https://dev.example/r2)\n  2025-06-01T10:00:00Z\n  Faster.");
  EXPECT_FALSE(feed_markdown("<?xml version=\"1.0\"?><config><item>1</item></config>"));
}

}  // namespace
}  // namespace discovery
