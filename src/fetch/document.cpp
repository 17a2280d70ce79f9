/*
 * Turns a fetched body into a document of known kind with UTF-8 text, and renders plain text, JSON
 * and feeds as Markdown. fetch_document sends the guarded request, read_document picks a size
 * limit from the declared type and reads the body, and decode_document settles first the kind,
 * then the encoding, then the text. The kind has to come first because it decides which
 * declarations inside the body may name the encoding. The Markdown functions at the end work on
 * text alone and keep no state between calls.
 */
#include "fetch/document.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/charset.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "providers/feed.hpp"

namespace discovery {
namespace {

constexpr std::size_t kSniffLength = 1024;  // as much of the start as browsers look at

// Types whose documents are source code or data written as plain text.
constexpr std::array<std::string_view, 14> kPlainTextTypes = {
    "application/javascript", "application/x-javascript", "application/ecmascript", "application/x-sh",
    "application/x-shellscript", "application/x-httpd-php", "application/x-python", "application/toml",
    "application/yaml", "application/x-yaml", "application/sql", "application/x-tex", "application/x-perl",
    "application/x-ruby"};

// The type tests compare exact lower-case text, so they rely on media_type having been applied
// first. The suffix rule takes in types such as application/ld+json.
bool is_json_type(std::string_view type) {
  return type == "application/json" || type == "text/json" || type.ends_with("+json");
}
// The suffix also matches application/xhtml+xml, which document_kind must therefore claim as HTML
// before it asks here.
bool is_xml_type(std::string_view type) {
  return type == "application/xml" || type == "text/xml" || type.ends_with("+xml");
}

// A byte that text never holds (the MIME Sniffing standard's binary data bytes).
bool is_binary_byte(unsigned char c) {
  // Tab, line feed, form feed, carriage return and escape (0x1b) are the control bytes below 0x20
  // that pass as text. Bytes from 0x80 up pass too, since UTF-8 and the older encodings use them.
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

// What the bytes of an undeclared or vaguely declared body are, when they say it plainly.
enum class Sniffed { nothing, pdf, json, xml };
Sniffed sniff(std::string_view bytes) {
  if (bytes.starts_with("%PDF-")) return Sniffed::pdf;
  const std::string_view body = bytes.substr(byte_order_mark(bytes).length);
  // Leading white space is skipped for the tests on the first characters. An opening bracket alone
  // proves little, so the whole body must also parse: "[note] buy milk" is not JSON and stays
  // unrecognised. A bare value such as 42 is not tried at all.
  const std::string_view start = trim_ascii(body);
  if (start.starts_with("<?xml")) return Sniffed::xml;
  if ((start.starts_with("{") || start.starts_with("[")) && nlohmann::json::accept(body)) return Sniffed::json;
  return Sniffed::nothing;
}

bool looks_binary(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, kSniffLength);
  return std::any_of(head.begin(), head.end(), [](char c) { return is_binary_byte(static_cast<unsigned char>(c)); });
}

std::string_view recognised_type(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::html: return "text/html";
    case DocumentKind::text: return "text/plain";
    case DocumentKind::json: return "application/json";
    case DocumentKind::xml: return "application/xml";
    case DocumentKind::pdf: return "application/pdf";
    case DocumentKind::other: return "application/octet-stream";
  }
  return "text/html";
}

}  // namespace

// Without a semicolon, find gives npos and substr takes the whole value. A value with nothing
// before the semicolon gives an empty type, which document_kind treats as undeclared.
std::string media_type(std::string_view content_type) {
  return to_lower_ascii(trim_ascii(content_type.substr(0, content_type.find(';'))));
}

DocumentKind document_kind(std::string_view type, std::string_view bytes) {
  if (type == "text/html" || type == "application/xhtml+xml") return DocumentKind::html;
  if (type.empty() || type == "application/octet-stream" || type == "text/plain") {
    switch (sniff(bytes)) {
      case Sniffed::pdf: return DocumentKind::pdf;
      case Sniffed::json: return DocumentKind::json;
      case Sniffed::xml: return DocumentKind::xml;
      case Sniffed::nothing: break;
    }
    // An undeclared body is read as HTML, as it always was.
    if (type.empty()) return DocumentKind::html;
    if (type == "text/plain") return DocumentKind::text;
    // A byte-order mark says text (UTF-16 text is full of NUL bytes).
    if (byte_order_mark(bytes).encoding != nullptr) return DocumentKind::text;
    // Only the first 1,024 bytes are looked at, so a control byte further on does not change the
    // kind. An empty body counts as text.
    return looks_binary(bytes) ? DocumentKind::other : DocumentKind::text;
  }
  if (is_json_type(type)) return DocumentKind::json;
  if (type == "application/pdf" || type == "application/x-pdf") return DocumentKind::pdf;
  if (is_xml_type(type)) return DocumentKind::xml;
  // text/json and text/xml must have been claimed by the tests above, or this prefix would turn
  // them into plain text.
  if (type.starts_with("text/")) return DocumentKind::text;
  if (std::find(kPlainTextTypes.begin(), kPlainTextTypes.end(), type) != kPlainTextTypes.end()) {
    return DocumentKind::text;
  }
  return DocumentKind::other;
}

Document decode_document(std::string bytes, std::string_view content_type) {
  Document document;
  // The size is taken now because the bytes are moved away below.
  document.size = bytes.size();
  const std::string type = media_type(content_type);
  document.kind = document_kind(type, bytes);
  document.content_type = type.empty() ? std::string(recognised_type(document.kind)) : type;
  switch (document.kind) {
    case DocumentKind::pdf: document.pdf = std::move(bytes); break;
    case DocumentKind::other:
      // The check runs before either branch, so the bytes are moved only when they are already
      // valid UTF-8. The charset stays empty because no encoding was chosen.
      document.text = is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes);
      break;
    default: {
      const Markup markup = document.kind == DocumentKind::html ? Markup::html
                            : document.kind == DocumentKind::xml ? Markup::xml
                                                                  : Markup::none;
      // This needs the full header value, as the charset parameter is missing from the stripped
      // type. It must also run before the next statement moves the bytes.
      const Encoding& encoding = body_encoding(bytes, content_type, markup);
      document.charset = std::string(encoding.name);
      document.text = utf8_text(std::move(bytes), encoding);
    }
  }
  return document;
}

Result<Document> read_document(net::Response&& response, const ReadLimits& limits) {
  const std::string content_type = response.header("content-type").value_or("");
  const std::string type = media_type(content_type);
  // The limit is chosen before any byte is seen, so a PDF recognised only by its content is held
  // to limits.body.
  const std::size_t limit = type == "application/pdf" ? limits.pdf : limits.body;
  if (limits.html_prefix && (type == "text/html" || type == "application/xhtml+xml")) {
    auto prefix = net::read_response_prefix(response, limit);
    if (!prefix) return std::unexpected(std::move(prefix.error()));
    // A character the cut split in two is left out rather than read as a broken one (which
    // would also make a UTF-8 page look like some other encoding).
    if (prefix->cut) prefix->bytes.resize(utf8_complete_prefix(prefix->bytes));
    Document document = decode_document(std::move(prefix->bytes), content_type);
    document.cut = prefix->cut;
    return document;
  }
  auto bytes = net::read_response_bytes_limited(response, limit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return decode_document(std::move(*bytes), content_type);
}

Result<FetchedDocument> fetch_document(const net::HttpClient& client, const Url& target, const GuardOptions& guard,
                                       const ReadLimits& limits, const net::CancelToken& cancel) {
  // The type is unknown until the headers arrive, so the request allows the larger of the two
  // limits and read_document then applies the one that fits.
  auto response = guarded_get(client, target, limits.largest(), guard, cancel);
  if (!response) return std::unexpected(std::move(response.error()));
  // The status and URL are copied before the response is moved into read_document. The "no
  // document" error remains for an answer outside 2xx; a failed read replaces it with its own
  // error, while the function itself still succeeds.
  FetchedDocument fetched{response->status, response->url, fail("no document")};
  if (fetched.success()) fetched.document = read_document(std::move(*response), limits);
  return fetched;
}

Error not_a_text_document(const Document& document) {
  return Error("cannot read " + document.content_type + " documents (" + std::to_string(document.size) +
               " bytes): not a text document");
}

}  // namespace discovery

namespace discovery {

std::string fenced_block(std::string_view text, std::string_view info) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // The fence is one backtick longer than the longest run, but at least three: a longest run of 1
  // gives 3, a run of 3 gives 4. A shorter fence could be closed by the text itself.
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  std::string out;
  out.reserve(text.size() + 2 * fence.size() + info.size() + 3);
  out += fence;
  out += info;
  out += '\n';
  out += text;
  // The closing fence must start its own line. Empty text needs no extra line break, since the one
  // after the info string already provides it.
  if (!text.empty() && text.back() != '\n') out += '\n';
  out += fence;
  return out;
}

// The type is compared as it stands, so it must come without parameters and in lower case;
// otherwise Markdown would end up fenced.
std::string plain_text_markdown(std::string_view text, std::string_view media_type) {
  if (media_type == "text/markdown" || media_type == "text/x-markdown") return std::string(text);
  return fenced_block(text);
}

std::string json_markdown(std::string_view text) {
  try {
    // ordered_json keeps the members in the order of the source, where plain json would sort them
    // by key.
    return fenced_block(pretty_json(parse_json<nlohmann::ordered_json>(text)), "json");
  } catch (const nlohmann::json::exception&) {
    return fenced_block(text, "json");
  }
}

namespace {

constexpr std::size_t kMaxFeedItems = 1000;

// Link text with the brackets that would end it escaped.
std::string link_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The backslash is escaped as well, or a title ending in one would escape the bracket that
    // closes the link text.
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A destination in angle brackets when it holds what would end a bare one.
std::string link_destination(std::string_view url) {
  // Spaces and parentheses may stand inside angle brackets, but the brackets themselves may not,
  // so they are percent-encoded: "a b>c" becomes "<a b%3Ec>".
  if (url.find_first_of(" ()<>") == std::string_view::npos) return std::string(url);
  return "<" + replace_all(replace_all(url, "<", "%3C"), ">", "%3E") + ">";
}

}  // namespace

std::optional<FeedMarkdown> feed_markdown(std::string_view xml) {
  // The root element is looked for in the first 4,096 bytes only; a feed whose root starts later
  // is reported as no feed.
  const std::string_view head = xml.substr(0, 4096);
  if (head.find("<rss") == std::string_view::npos && head.find("<feed") == std::string_view::npos &&
      head.find("<rdf:RDF") == std::string_view::npos) {
    return std::nullopt;
  }
  FeedMarkdown feed{providers::feed_title(xml), {}};
  if (!feed.title.empty()) feed.text = "# " + feed.title;
  for (const providers::FeedItem& item : providers::parse_feed_items(xml, kMaxFeedItems)) {
    // The blank line goes in only after earlier text, so a feed without a title starts directly
    // with its first item.
    if (!feed.text.empty()) feed.text += "\n\n";
    feed.text += "- [" + link_text(item.title.empty() ? item.link : item.title) + "](" + link_destination(item.link) + ")";
    // The two spaces line up with the text after "- ", which keeps the date and the description
    // inside the list item.
    if (!item.date.empty()) feed.text += "\n  " + item.date;
    if (!item.description.empty()) feed.text += "\n  " + item.description;
  }
  // A feed with neither title nor items still returns a value with empty text, so nullopt means
  // only that no feed root was found.
  return feed;
}

}  // namespace discovery
