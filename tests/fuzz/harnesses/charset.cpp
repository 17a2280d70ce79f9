// The character-set decoder: every label, every byte. What comes out is valid UTF-8 in
// every encoding; a single-byte encoding gives one character per byte; UTF-8 decodes as
// the lossy UTF-8 reader does; and a whole body, with a Content-Type naming the label and
// the same label declared in the page, reads back as valid UTF-8 whatever its kind; text
// that is already UTF-8 reads back as itself under any ASCII-compatible label.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/charset.hpp"
#include "common/text.hpp"
#include "fetch/document.hpp"
#include "fuzz_support.hpp"

using namespace discovery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto labels = encoding_labels();
  fuzz::Input input(data, size);
  const std::string_view label = labels[input.u16() % labels.size()];
  const std::string_view bytes = input.rest();
  const Encoding* encoding = encoding_for_label(label);
  fuzz::check(encoding != nullptr, "every label names an encoding", label);

  const std::string text = decode_to_utf8(bytes, *encoding);
  fuzz::check_utf8(text, label);
  if (encoding->name == "utf-8") {
    const std::string_view unmarked = bytes.starts_with("\xef\xbb\xbf") ? bytes.substr(3) : bytes;
    fuzz::check(text == utf8_lossy(unmarked), "UTF-8 decodes as the lossy reader does");
  }
  const std::string_view n = encoding->name;
  if (n.starts_with("windows-") || n.starts_with("iso-8859-") || n.starts_with("koi8-") || n == "ibm866" ||
      n == "macintosh" || n == "x-mac-cyrillic" || n == "x-user-defined") {
    fuzz::check(utf8_length(text) == bytes.size(), "one character per byte", label);
  }

  for (const char* type : {"text/html", "", "application/xml", "text/plain", "application/json"}) {
    const std::string content_type = std::string(type) + "; charset=" + std::string(label);
    const std::string page = "<meta charset=\"" + std::string(label) + "\">" + std::string(bytes);
    for (const std::string* body : {&page, &text}) {
      const Document document = decode_document(*body, content_type);
      fuzz::check_utf8(document.text, "document text");
    }
  }
  // Text that is UTF-8 with non-ASCII in it is read as it is, whatever ASCII-compatible
  // encoding is declared for it.
  const bool ascii_compatible = !n.starts_with("utf-16") && n != "iso-2022-jp" && n != "replacement";
  const bool non_ascii = std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  if (ascii_compatible && non_ascii && !text.starts_with("\xef\xbb\xbf")) {
    fuzz::check(decode_document(text, "text/html; charset=" + std::string(label)).text == text,
                "UTF-8 text is read as UTF-8 under a legacy declaration", label);
  }
  fuzz::check(html_declared_encoding(bytes) == nullptr || !html_declared_encoding(bytes)->name.empty(),
              "a declared encoding has a name");
  return 0;
}
