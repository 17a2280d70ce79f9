#pragma once
// A fetched body as the document it is: its kind (from its Content-Type, or from its
// bytes where the type says nothing), its character set, and its text in UTF-8. Every
// page the program reads (fetched pages, engines' and catalogues' pages, magnet pages)
// goes through this step before any parser sees it, so parsers only ever see UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "fetch/guard.hpp"
#include "net/http.hpp"

namespace discovery {

enum class DocumentKind { html, text, json, xml, pdf, other };

// How large a body may be while it is read: a declared PDF may be larger than other
// documents (papers and manuals are, and their text is a small part of their bytes).
struct ReadLimits {
  std::size_t body = net::kPageBodyLimit;
  std::size_t pdf = net::kPageBodyLimit;
  // A declared HTML page longer than `body` is read as far as `body` bytes instead of
  // refused: its article and most of its markup lie well before the scripts and data at
  // its end, and the parser closes what the cut leaves open.
  bool html_prefix = false;
  [[nodiscard]] std::size_t largest() const { return body > pdf ? body : pdf; }
};

struct Document {
  DocumentKind kind = DocumentKind::html;
  // As declared, lower-case and without parameters; as recognised when none was declared.
  std::string content_type;
  std::string charset;  // the encoding the text was decoded from; empty for PDF and others
  std::string text;     // UTF-8 (another document's bytes as lossy UTF-8); empty for a PDF
  std::string pdf;      // a PDF's own bytes
  std::size_t size = 0; // bytes read
  bool cut = false;      // an HTML page read only as far as the body limit
};

// "text/html" of "Text/HTML; charset=UTF-8": lower-case, without parameters.
std::string media_type(std::string_view content_type);

// The document's kind from its declared media type, the bytes deciding only when the type
// is missing, application/octet-stream or text/plain.
DocumentKind document_kind(std::string_view media_type, std::string_view bytes);

// The kind and text of a body with its Content-Type header value (empty when none came).
// The encoding is the one of a byte-order mark, else of the header's charset, else (HTML)
// of a declaration in the page's first 1,024 bytes or (XML) of its XML declaration, else
// UTF-8; a label nobody knows is passed over. A UTF-8 body is moved, never copied.
Document decode_document(std::string bytes, std::string_view content_type);

// Reads a response's body within the limit its declared type allows (the declared length
// is refused before reading, but for an HTML page read as far as the limit) and decodes it.
Result<Document> read_document(net::Response&& response, const ReadLimits& limits = {});

// One guarded read of an address that passed the guard: the GET (every redirect and
// connection vetted, within the largest limit), and for a 2xx answer its body read and
// decoded. A sending error is the error; an answer outside 2xx carries no document.
struct FetchedDocument {
  int status = 0;
  std::string url;            // after redirects
  Result<Document> document;  // the reading's error when the body could not be read
  [[nodiscard]] bool success() const { return status >= 200 && status <= 299; }
};
Result<FetchedDocument> fetch_document(const net::HttpClient& client, const Url& target, const GuardOptions& guard,
                                       const ReadLimits& limits = {}, const net::CancelToken& cancel = {});

// The error for a document that has no text to read: "cannot read image/png documents
// (5120 bytes): not a text document".
Error not_a_text_document(const Document& document);

}  // namespace discovery

namespace discovery {

// A plain-text document in the Markdown mode: Markdown as it is, anything else in a fenced
// block, its lines kept.
std::string plain_text_markdown(std::string_view text, std::string_view media_type);
// A JSON document in the Markdown mode: pretty-printed in a fenced json block, or as it is
// (fenced) when it does not parse.
std::string json_markdown(std::string_view text);
// An RSS or Atom feed in the Markdown mode: its title as a heading, then its items, each
// its title as a link, its date and its summary. None when the XML is no feed.
struct FeedMarkdown {
  std::string title;  // the feed's own, may be empty
  std::string text;
};
std::optional<FeedMarkdown> feed_markdown(std::string_view xml);

// Text in a fenced block whose fence is longer than any run of backticks inside it.
std::string fenced_block(std::string_view text, std::string_view info = {});

}  // namespace discovery
