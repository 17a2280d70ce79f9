#pragma once
// Character sets as browsers decide them: the labels the web uses, the order in which a
// document's sources of an encoding are asked, and the decoding of legacy encodings to
// UTF-8 (through ICU's converters, corrected where ICU differs from what browsers do).
// Pure apart from loading ICU on the first non-UTF-8 document.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {

// An encoding of the web, by its name in lower case ("utf-8", "shift_jis", "windows-1251").
struct Encoding {
  std::string_view name;
  std::string_view icu_name;  // ICU's converter; empty for the ones decoded here
};

// The encoding a label names (ASCII white space around it and case ignored), or none
// for a label browsers do not know: "latin1" and "ascii" are windows-1252, "gb2312" is gbk.
const Encoding* encoding_for_label(std::string_view label);

// Every label of every encoding, in the standard's order (for checks that walk them all).
std::vector<std::string_view> encoding_labels();

// The encoding a byte-order mark at the start names (utf-8, utf-16le or utf-16be) and the
// mark's length.
struct ByteOrderMark {
  const Encoding* encoding = nullptr;
  std::size_t length = 0;
};
ByteOrderMark byte_order_mark(std::string_view bytes);

// The "charset" parameter of a Content-Type value, as written (quotes removed).
std::optional<std::string> content_type_charset(std::string_view content_type);

// What an HTML page declares in its first 1,024 bytes (<meta charset>, or http-equiv
// Content-Type with a charset in its content), as browsers prescan it: a declared utf-16
// means utf-8 and x-user-defined windows-1252. None when nothing usable is declared.
const Encoding* html_declared_encoding(std::string_view bytes);

// The encoding of an XML declaration (<?xml ... encoding="..."?>) at the start.
const Encoding* xml_declared_encoding(std::string_view bytes);

const Encoding& utf8_encoding();

// The bytes as UTF-8: a byte-order mark of the encoding is dropped, every invalid
// or unmapped sequence becomes U+FFFD.
std::string decode_to_utf8(std::string_view bytes, const Encoding& encoding);

// decode_to_utf8 that moves a UTF-8 body without a byte-order mark instead of copying it.
std::string utf8_text(std::string bytes, const Encoding& encoding);

enum class Markup { none, html, xml };
// The encoding of a text body with its Content-Type value: a byte-order mark's, else the
// charset the header names, else (`markup` html) a declaration in an HTML page's first
// 1,024 bytes or (xml) the XML declaration's, else UTF-8. A label nobody knows is passed over.
// Bytes that hold non-ASCII and are valid UTF-8 are UTF-8 whatever an ASCII-compatible
// legacy declaration says (an old <meta> kept on a page converted to UTF-8, a server's
// default charset): where browsers trust the declaration and show mojibake, a reader
// gets the text.
const Encoding& body_encoding(std::string_view bytes, std::string_view content_type, Markup markup);

// A body as UTF-8 text, its markup guessed from the header's type (HTML when none is given,
// XML when the body starts with an XML declaration). A UTF-8 body is moved, never copied.
std::string decode_text_body(std::string bytes, std::string_view content_type);

}  // namespace discovery
