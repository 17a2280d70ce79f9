/*
 * Works out which character encoding a text body is in and converts it to UTF-8. decode_text_body
 * picks the kind of markup, body_encoding settles the encoding from a byte-order mark, the
 * Content-Type or a declaration in the markup, and utf8_text hands valid UTF-8 on or calls
 * decode_to_utf8. That one chooses between a 128-entry table, the double-byte decoders and ICU's
 * converters. Encodings travel as pointers and references into the static table kEncodings and are
 * compared by address, so a copy would not be recognised. Tables and indexes are built from ICU on
 * first use, under a mutex, and then kept.
 */
#include "common/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/shared_library.hpp"
#include "common/text.hpp"

namespace discovery {
namespace {

// Encodings and their labels as browsers know them. ICU's converter names are given for
// the encodings ICU decodes; single-byte ones are read through a table made from ICU's
// converter once, then corrected where browsers map a byte otherwise.
// The labels are held in the table itself (unused places empty), not in initializer lists:
// the arrays behind those are temporaries that some compilers free once the table is made,
// leaving every label dangling. Being constexpr, the table cannot hold a dangling one.
constexpr std::size_t kMostLabels = 17;  // windows-1252's
// One row: `encoding.name` is what the code below compares to choose a decoder,
// `encoding.icu_name` is what open_converter asks ICU for. A row with more labels than kMostLabels
// does not compile, so a longer list needs that constant raised.
struct Entry {
  Encoding encoding;
  std::array<std::string_view, kMostLabels> labels;
};

// UTF-8 has to stay the first row: utf8_encoding() and the fallback of named() return the front
// entry. Labels must be written in lower case, because encoding_for_label lowers its input and
// then compares exactly. The first row that holds a label wins.
constexpr std::array kEncodings = {
    Entry{{"utf-8", ""}, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    Entry{{"ibm866", "ibm-866"}, {"866", "cp866", "csibm866", "ibm866"}},
    Entry{{"iso-8859-2", "ISO-8859-2"},
          {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
           "latin2"}},
    Entry{{"iso-8859-3", "ISO-8859-3"},
          {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
           "latin3"}},
    Entry{{"iso-8859-4", "ISO-8859-4"},
          {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
           "latin4"}},
    Entry{{"iso-8859-5", "ISO-8859-5"},
          {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
           "iso_8859-5:1988"}},
    Entry{{"iso-8859-6", "ISO-8859-6"},
          {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
           "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    Entry{{"iso-8859-7", "ISO-8859-7"},
          {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
           "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    Entry{{"iso-8859-8", "ISO-8859-8"},
          {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
           "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    Entry{{"iso-8859-8-i", "ISO-8859-8"}, {"csiso88598i", "iso-8859-8-i", "logical"}},
    Entry{{"iso-8859-10", "ISO-8859-10"},
          {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    Entry{{"iso-8859-13", "ISO-8859-13"}, {"iso-8859-13", "iso8859-13", "iso885913"}},
    Entry{{"iso-8859-14", "ISO-8859-14"}, {"iso-8859-14", "iso8859-14", "iso885914"}},
    Entry{{"iso-8859-15", "ISO-8859-15"},
          {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    Entry{{"iso-8859-16", "ISO-8859-16"}, {"iso-8859-16"}},
    Entry{{"koi8-r", "KOI8-R"}, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    Entry{{"koi8-u", "KOI8-U"}, {"koi8-ru", "koi8-u"}},
    Entry{{"macintosh", "macintosh"}, {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    Entry{{"windows-874", "windows-874"},
          {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    Entry{{"windows-1250", "windows-1250"}, {"cp1250", "windows-1250", "x-cp1250"}},
    Entry{{"windows-1251", "windows-1251"}, {"cp1251", "windows-1251", "x-cp1251"}},
    Entry{{"windows-1252", "windows-1252"},
          {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
           "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
           "x-cp1252"}},
    Entry{{"windows-1253", "windows-1253"}, {"cp1253", "windows-1253", "x-cp1253"}},
    Entry{{"windows-1254", "windows-1254"},
          {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
           "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    Entry{{"windows-1255", "windows-1255"}, {"cp1255", "windows-1255", "x-cp1255"}},
    Entry{{"windows-1256", "windows-1256"}, {"cp1256", "windows-1256", "x-cp1256"}},
    Entry{{"windows-1257", "windows-1257"}, {"cp1257", "windows-1257", "x-cp1257"}},
    Entry{{"windows-1258", "windows-1258"}, {"cp1258", "windows-1258", "x-cp1258"}},
    Entry{{"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-cyrillic", "x-mac-ukrainian"}},
    // Browsers decode GBK with the GB18030 decoder.
    Entry{{"gbk", "gb18030"},
          {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
    Entry{{"gb18030", "gb18030"}, {"gb18030"}},
    Entry{{"big5", "Big5-HKSCS"}, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    Entry{{"euc-jp", "EUC-JP"}, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    Entry{{"iso-2022-jp", "ISO-2022-JP"}, {"csiso2022jp", "iso-2022-jp"}},
    Entry{{"shift_jis", "windows-31j"},
          {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    Entry{{"euc-kr", "windows-949"},
          {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
           "ksc5601", "ksc_5601", "windows-949"}},
    // Encodings browsers refuse to decode (they served cross-site scripting): any content
    // is one U+FFFD.
    Entry{{"replacement", ""},
          {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    Entry{{"utf-16be", "UTF-16BE"}, {"unicodefffe", "utf-16be"}},
    Entry{{"utf-16le", "UTF-16LE"},
          {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    Entry{{"x-user-defined", ""}, {"x-user-defined"}},
};

// Looks up by the encoding's own name, not by its labels, and returns the row in the table itself,
// so that the result compares equal by address with what encoding_for_label gives.
const Encoding& named(std::string_view name) {
  for (const Entry& entry : kEncodings) {
    if (entry.encoding.name == name) return entry.encoding;
  }
  return kEncodings.front().encoding;
}

// Goes by the prefix of the name, not of the ICU name: "shift_jis" and "euc-kr" are read through
// ICU's "windows-31j" and "windows-949" and would otherwise be taken for single-byte. A new row
// whose name starts with one of these prefixes is decoded through a ByteTable.
bool is_single_byte(const Encoding& encoding) {
  const std::string_view n = encoding.name;
  return n == "ibm866" || n.starts_with("iso-8859-") || n.starts_with("koi8-") || n == "macintosh" ||
         n.starts_with("windows-") || n == "x-mac-cyrillic";
}

// Tab, line feed, form feed, carriage return and space, as HTML counts them; the vertical tab 0x0b
// is not among them.
constexpr bool is_ascii_space(unsigned char c) { return c == 0x09 || c == 0x0a || c == 0x0c || c == 0x0d || c == 0x20; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// ---- ICU ------------------------------------------------------------------------------

#define DISCOVERY_CHARSET_QUOTE_(name) #name
// The second macro level is needed because # does not expand its argument. ICU's headers rename
// functions to names with a version suffix, and passing through here lets that renaming happen
// before the name becomes the string that is looked up in the library.
#define DISCOVERY_CHARSET_ICU_NAME(name) DISCOVERY_CHARSET_QUOTE_(name)

// The ICU functions used here, called through pointers that converters() fills in. decltype takes
// only the type of a function, so naming it here makes no link-time reference to ICU.
struct ConverterFunctions {
  decltype(&ucnv_open) open = nullptr;
  decltype(&ucnv_close) close = nullptr;
  decltype(&ucnv_toUChars) to_uchars = nullptr;
  decltype(&ucnv_setToUCallBack) set_to_u_callback = nullptr;
  decltype(&ucnv_cbToUWriteUChars) write_uchars = nullptr;
  decltype(&u_strToUTF8WithSub) to_utf8 = nullptr;
};

// The static is initialised once, on the first call, even when several threads arrive together.
// The library's file name and the symbol names both carry the version of the ICU headers compiled
// against, so the two have to match.
const ConverterFunctions& converters() {
  static const auto library = load_library<ConverterFunctions>(
      "ICU", "libicuuc.so." U_ICU_VERSION_SHORT, [](SharedLibrary& lib, ConverterFunctions& f) {
        lib.bind(f.open, DISCOVERY_CHARSET_ICU_NAME(ucnv_open));
        lib.bind(f.close, DISCOVERY_CHARSET_ICU_NAME(ucnv_close));
        lib.bind(f.to_uchars, DISCOVERY_CHARSET_ICU_NAME(ucnv_toUChars));
        lib.bind(f.set_to_u_callback, DISCOVERY_CHARSET_ICU_NAME(ucnv_setToUCallBack));
        lib.bind(f.write_uchars, DISCOVERY_CHARSET_ICU_NAME(ucnv_cbToUWriteUChars));
        lib.bind(f.to_utf8, DISCOVERY_CHARSET_ICU_NAME(u_strToUTF8WithSub));
      });
  return library.get();
}

// What substitute needs to know about the conversion it is called from. The converter keeps a
// pointer to it, not a copy, so the context must outlive the converter; null is allowed and means
// no special case.
struct CallbackContext {
  bool gb18030 = false;
};

// ICU's own substitute is U+001A for converters whose substitution byte is SUB; browsers
// always give U+FFFD. GB18030's lone 0x80 is the euro sign for browsers (as in GBK).
void substitute(const void* context, UConverterToUnicodeArgs* args, const char* code_units, int32_t length,
                UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  // ICU calls this with the error already in `status`. Clearing it tells ICU that the bad bytes
  // are dealt with; left set, the conversion would stop at the first of them. The character
  // written here then takes their place in the output.
  const auto* ctx = static_cast<const CallbackContext*>(context);
  *status = U_ZERO_ERROR;
  const UChar euro = 0x20ac;
  const UChar replacement = 0xfffd;
  const bool is_euro = ctx != nullptr && ctx->gb18030 && length == 1 && static_cast<unsigned char>(code_units[0]) == 0x80;
  converters().write_uchars(args, is_euro ? &euro : &replacement, 1, 0, status);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { converters().close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Returns an empty Converter when ICU does not know the name or refuses the callback, and callers
// must test for that. The converter is owned before the status is looked at, so the early returns
// close it too. The name is copied into a std::string because a string_view promises no
// terminating zero.
Converter open_converter(const Encoding& encoding, const CallbackContext* context) {
  const ConverterFunctions& f = converters();
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(f.open(std::string(encoding.icu_name).c_str(), &status));
  if (U_FAILURE(status) || !converter) return {};
  f.set_to_u_callback(converter.get(), substitute, context, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return {};
  return converter;
}

std::string utf16_to_utf8(const std::u16string& units) {
  // Three bytes per unit is the most UTF-8 can need: U+20AC is one unit and three bytes, while a
  // surrogate pair is two units and four bytes, within the six set aside. The string is cut to the
  // real length afterwards.
  std::string out(units.size() * 3, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  converters().to_utf8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                       static_cast<int32_t>(units.size()), 0xfffd, nullptr, &status);
  if (U_FAILURE(status)) return utf8_lossy({});
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// ---- single-byte tables ----------------------------------------------------------------

using ByteTable = std::array<char32_t, 128>;  // bytes 0x80..0xff; U+FFFD where unmapped

// Where browsers' tables differ from ICU's converters.
void correct(std::string_view name, ByteTable& table) {
  // The order of the two loops matters. A private-use character at byte 0x81 first becomes U+FFFD
  // and then, in the second loop, U+0081; one at a byte from 0xa0 up stays U+FFFD. The corrections
  // for single code pages come after both, so that the loops cannot undo them.
  if (name.starts_with("windows-")) {
    // ICU reads bytes Windows leaves undefined as private-use characters; browsers do not.
    for (char32_t& c : table) {
      if (c >= 0xe000 && c <= 0xf8ff) c = 0xfffd;
    }
    // Bytes Windows leaves undefined in 0x80..0x9f decode to the C1 control of that value.
    for (std::size_t b = 0; b < 0x20; ++b) {
      if (table[b] == 0xfffd) table[b] = static_cast<char32_t>(0x80 + b);
    }
  }
  if (name == "windows-1253") table[0xaa - 0x80] = 0xfffd;  // ICU's best fit, no character of the code page
  if (name == "windows-1255") table[0xca - 0x80] = 0x05ba;  // HEBREW POINT HOLAM HASER FOR VAV
  if (name == "iso-8859-16") {
    // ICU's data here has no ISO-8859-16 converter: Latin-1 with the code page's own letters.
    static constexpr std::pair<unsigned char, char32_t> kLetters[] = {
        {0xa1, 0x0104}, {0xa2, 0x0105}, {0xa3, 0x0141}, {0xa4, 0x20ac}, {0xa5, 0x201e}, {0xa6, 0x0160},
        {0xa8, 0x0161}, {0xaa, 0x0218}, {0xac, 0x0179}, {0xae, 0x017a}, {0xaf, 0x017b}, {0xb2, 0x010c},
        {0xb3, 0x0142}, {0xb4, 0x017d}, {0xb5, 0x201d}, {0xb8, 0x017e}, {0xb9, 0x010d}, {0xba, 0x0219},
        {0xbc, 0x0152}, {0xbd, 0x0153}, {0xbe, 0x0178}, {0xbf, 0x017c}, {0xc3, 0x0102}, {0xc5, 0x0106},
        {0xd0, 0x0110}, {0xd1, 0x0143}, {0xd5, 0x0150}, {0xd7, 0x015a}, {0xd8, 0x0170}, {0xdd, 0x0118},
        {0xde, 0x021a}, {0xe3, 0x0103}, {0xe5, 0x0107}, {0xf0, 0x0111}, {0xf1, 0x0144}, {0xf5, 0x0151},
        {0xf7, 0x015b}, {0xf8, 0x0171}, {0xfd, 0x0119}, {0xfe, 0x021b}};
    // Every place is set first, which also replaces the U+FFFD that build_table leaves when there
    // is no converter. The letters are then laid over it: 0xa1 becomes U+00A1 and then U+0104,
    // while 0xe9, not in the list, stays U+00E9.
    for (std::size_t b = 0; b < 128; ++b) table[b] = static_cast<char32_t>(0x80 + b);
    for (const auto& [byte, c] : kLetters) table[byte - 0x80] = c;
  }
  if (name == "koi8-u") {
    table[0xae - 0x80] = 0x045e;  // ў
    table[0xbe - 0x80] = 0x040e;  // Ў
  }
}

// Asks ICU for the bytes 0x80 to 0xff one at a time. ucnv_toUChars resets the converter at the
// start of a call, so one converter serves for all of them. A byte that fails, gives several units
// or gives the substitute U+001A keeps the U+FFFD it was filled with. Without a converter the
// table is all U+FFFD before the corrections.
ByteTable build_table(const Encoding& encoding) {
  ByteTable table;
  table.fill(0xfffd);
  const ConverterFunctions& f = converters();
  Converter converter = open_converter(encoding, nullptr);
  if (converter) {
    for (std::size_t b = 0; b < 128; ++b) {
      const char byte = static_cast<char>(0x80 + b);
      UChar units[4];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t n = f.to_uchars(converter.get(), units, 4, &byte, 1, &status);
      if (U_SUCCESS(status) && n == 1 && units[0] != 0x1a) table[b] = units[0];
    }
  }
  correct(encoding.name, table);
  return table;
}

// The lock is held while a table is built, so a second thread waits for it instead of building its
// own. The reference may be read after the lock is released: a std::map does not move its entries,
// and none is changed or removed once it is in. The key is a view of the encoding's name and so
// relies on that text living as long as the map.
const ByteTable& table_for(const Encoding& encoding) {
  static std::mutex mutex;
  static auto* tables = new std::map<std::string_view, ByteTable>;  // never destroyed: abandoned calls may read
  std::lock_guard lock(mutex);
  auto it = tables->find(encoding.name);
  if (it == tables->end()) it = tables->emplace(encoding.name, build_table(encoding)).first;
  return it->second;
}

// Writes one to four bytes by the size of the code point. U+20AC takes the third branch: 0xe0 |
// 0x2, 0x80 | 0x02 and 0x80 | 0x2c give e2 82 ac. The caller has to pass a whole code point;
// surrogate halves must have been joined before, as lookup does.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

std::string decode_single_byte(std::string_view bytes, const Encoding& encoding) {
  const ByteTable& table = table_for(encoding);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char ch : bytes) {
    // The conversion to unsigned char is needed where char is signed: byte 0xe9 would be negative
    // and could not index the table. Bytes below 0x80 stand for themselves, so the table starts at
    // 0x80 and 0xe9 reads place 0x69.
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b < 0x80 ? b : table[b - 0x80]);
  }
  return out;
}

// ---- the double-byte decoders of Japanese, Korean and traditional Chinese --------------
// Browsers' decoders, step by step as the Encoding standard writes them (which byte starts
// a character, which may follow, what happens to a byte that may not: an ASCII byte after
// a lead is read again on its own). The characters of their index tables come from ICU's
// converters, asked once per pointer: where ICU gives a private-use character the
// standard's index has none (but Shift_JIS's user-defined area, which the standard maps so).

using Index = std::vector<char32_t>;  // pointer -> code point; 0 where the index has none

// Gives the one code point ICU has for a byte sequence, or 0 for none. Two units count only as a
// surrogate pair: 0xd840 0xdc0b become 0x10000 + (0x40 << 10) + 0x0b = U+2000B. Two separate
// characters, such as a letter with a combining mark, do not fit an index of single code points
// and give 0, which is why decode_big5 writes its four pairs out itself.
char32_t lookup(UConverter* converter, const char* bytes, int32_t length) {
  UChar units[4];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = converters().to_uchars(converter, units, 4, bytes, length, &status);
  if (U_FAILURE(status) || n < 1 || n > 2) return 0;
  char32_t c = units[0];
  if (n == 2) {
    if (c < 0xd800 || c > 0xdbff || units[1] < 0xdc00 || units[1] > 0xdfff) return 0;
    c = 0x10000 + ((c - 0xd800) << 10) + (units[1] - 0xdc00);
  }
  if (c == 0xfffd || c == 0x1a || (c >= 0xe000 && c <= 0xf8ff)) return 0;
  return c;
}

// Builds an index by asking `icu_name` for the bytes of every pointer.
template <class BytesOf>
Index build_index(std::string_view icu_name, std::size_t size, BytesOf bytes_of) {
  // An index starts as all holes and is returned so when ICU cannot open the converter; the
  // decoders then find no character in it and write U+FFFD for the pairs they look up there.
  Index index(size, 0);
  const Encoding encoding{"", icu_name};
  Converter converter = open_converter(encoding, nullptr);
  if (!converter) return index;
  for (std::size_t pointer = 0; pointer < size; ++pointer) {
    const std::string bytes = bytes_of(pointer);
    index[pointer] = lookup(converter.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  return index;
}

// jis0208 as Shift_JIS writes its pointers (188 per lead, Windows' extensions included).
std::string shift_jis_bytes(std::size_t pointer) {
  // The inverse of the pointer arithmetic in decode_shift_jis. Pointer 283 is lead 1 and trail 95,
  // so the bytes are 0x82 and 95 + 0x41 = 0xa0. Leads jump from 0x9f to 0xe0 after the first 31,
  // and trails leave out 0x7f, hence the two offsets for each.
  const std::size_t lead = pointer / 188;
  const std::size_t trail = pointer % 188;
  return {static_cast<char>(lead < 0x1f ? lead + 0x81 : lead + 0xc1),
          static_cast<char>(trail < 0x3f ? trail + 0x40 : trail + 0x41)};
}

enum class IndexName { jis0208, jis0212, euc_kr, big5 };

// Builds an index on first request, one ICU call per pointer, with the lock held so that it
// happens once. The reference stays good after the lock is released, since map entries do not move
// and are not changed later. The sizes and the byte formulas below must agree with the pointer
// arithmetic of the decoders.
const Index& index_of(IndexName name) {
  static std::mutex mutex;
  static auto* indexes = new std::map<IndexName, Index>;  // never destroyed: abandoned calls may read
  std::lock_guard lock(mutex);
  auto it = indexes->find(name);
  if (it != indexes->end()) return it->second;
  Index index;
  switch (name) {
    // 11280 is 60 leads of 188 trails. The index serves EUC-JP as well, whose 94 by 94 pointers
    // are the first 8836 of it: Shift_JIS 82 a0 and EUC-JP a4 a2 both come to pointer 283.
    case IndexName::jis0208: index = build_index("windows-31j", 11280, shift_jis_bytes); break;
    case IndexName::jis0212:
      // The byte 0x8f announces a three-byte sequence in EUC-JP; the other two give row and cell.
      // Pointer 108 is 108 / 94 = 1 and 108 % 94 = 14, so it is asked for as 8f a2 af.
      index = build_index("EUC-JP", 94 * 94, [](std::size_t p) {
        return std::string{'\x8f', static_cast<char>(p / 94 + 0xa1), static_cast<char>(p % 94 + 0xa1)};
      });
      break;
    case IndexName::euc_kr:
      index = build_index("windows-949", 126 * 190, [](std::size_t p) {
        return std::string{static_cast<char>(p / 190 + 0x81), static_cast<char>(p % 190 + 0x41)};
      });
      break;
    case IndexName::big5:
      // A lead has 157 trails: 63 from 0x40 to 0x7e and 94 from 0xa1 to 0xfe. Trail 62 becomes
      // 0x7e and trail 63 becomes 63 + 0x62 = 0xa1, so the gap between the two ranges takes no
      // pointers.
      index = build_index("Big5-HKSCS", 126 * 157, [](std::size_t p) {
        const std::size_t trail = p % 157;
        return std::string{static_cast<char>(p / 157 + 0x81), static_cast<char>(trail < 0x3f ? trail + 0x40 : trail + 0x62)};
      });
      break;
  }
  return indexes->emplace(name, std::move(index)).first->second;
}

// A pointer past the end reads as a hole, so the decoders treat both cases as a pair without a
// character.
char32_t at(const Index& index, std::size_t pointer) { return pointer < index.size() ? index[pointer] : 0; }

constexpr bool in(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

// What one step of a decoder did with the byte it was given.
struct Step {
  std::string_view text;  // UTF-8 to append, unless `c` says otherwise
  char32_t c = 0;         // a character to append (0: none)
  bool error = false;     // append U+FFFD
  bool again = false;     // the byte is read again on its own
};

// The standard's decoders share one shape: a lead byte waits for its trail. `first` reads
// a byte with no lead pending (0: the byte is a lead; else the character, or an error);
// `second` reads the trail (the character, or 0).
template <class First, class Second>
std::string decode_double_byte(std::string_view bytes, First first, Second second) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  unsigned lead = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // A byte below 0x80 is ASCII only when no lead is pending. After a lead it may be a trail:
    // 0x5c can be the second half of a Shift_JIS character, so the test must not be made before
    // looking at `lead`.
    if (lead == 0) {
      if (b < 0x80) {
        out += static_cast<char>(b);
        continue;
      }
      // `first` reports a lead by setting `lead` and returning 0. If it returned 0 without setting
      // it, the byte would vanish from the output without a trace. A negative result stands for an
      // error and is written as U+FFFD.
      const long c = first(b, lead);
      if (c > 0) append_utf8(out, static_cast<char32_t>(c));
      if (c < 0) out += "\xef\xbf\xbd";
      continue;
    }
    // `lead` is cleared before `second` runs, so that a value found in it afterwards can only have
    // been put there by `second`, to say that the sequence needs another byte. EUC-JP does this
    // after 0x8f.
    const unsigned pending = lead;
    lead = 0;
    const std::u32string c = second(pending, b, lead);
    if (lead != 0) continue;  // a three-byte sequence goes on
    if (!c.empty()) {
      for (const char32_t ch : c) append_utf8(out, ch);
      continue;
    }
    // The pair has no character. With the Shift_JIS bytes 82 3c, 0x3c cannot be a trail: U+FFFD is
    // written, the index steps back, and the next round reads 0x3c as a plain "<". So a stray lead
    // does not swallow markup. A trail of 0x80 or more is used up together with its lead. Stepping
    // back cannot loop, since `lead` is already 0.
    out += "\xef\xbf\xbd";
    if (b < 0x80) --i;  // read again
  }
  // The bytes ended in the middle of a character; the unfinished sequence gives a single U+FFFD.
  if (lead != 0) out += "\xef\xbf\xbd";
  return out;
}

std::string decode_shift_jis(std::string_view bytes) {
  const Index& jis = index_of(IndexName::jis0208);
  return decode_double_byte(
      bytes,
      [](unsigned char b, unsigned& lead) -> long {
        if (b == 0x80) return 0x80;
        // Half-width katakana are single bytes here, shifted into their Unicode block: 0xb1 gives
        // 0xff61 + 0x10 = U+FF71.
        if (in(b, 0xa1, 0xdf)) return 0xff61 - 0xa1 + b;
        if (in(b, 0x81, 0x9f) || in(b, 0xe0, 0xfc)) {
          lead = b;
          return 0;
        }
        return -1;
      },
      [&](unsigned lead, unsigned char b, unsigned&) -> std::u32string {
        if (!in(b, 0x40, 0x7e) && !in(b, 0x80, 0xfc)) return {};
        // Leads from 0xe0 on continue the count where 0x9f ended: 0x9f - 0x81 is 30 and 0xe0 -
        // 0xc1 is 31. Trails likewise step over 0x7f. For 82 a0 that makes 1 * 188 + 0xa0 - 0x41 =
        // 283.
        const std::size_t pointer = (lead - (lead < 0xa0 ? 0x81 : 0xc1)) * 188 + b - (b < 0x7f ? 0x40 : 0x41);
        // The user-defined area has to be worked out before the index is asked, because lookup
        // turns private-use characters into holes. Bytes f0 40 are pointer 47 * 188 = 8836 and
        // give U+E000; the last pointer, 10715, gives U+E757.
        if (pointer >= 8836 && pointer <= 10715) return {static_cast<char32_t>(0xe000 - 8836 + pointer)};
        const char32_t c = at(jis, pointer);
        return c != 0 ? std::u32string{c} : std::u32string{};
      });
}

std::string decode_euc_jp(std::string_view bytes) {
  const Index& jis0208 = index_of(IndexName::jis0208);
  const Index& jis0212 = index_of(IndexName::jis0212);
  // Shared by the two lambdas: true between the second and the third byte of a sequence that began
  // with 0x8f. `second` sees only the lead just before its byte, so without this flag the last two
  // bytes would be looked up in jis0208.
  bool jis0212_next = false;
  return decode_double_byte(
      bytes,
      [&](unsigned char b, unsigned& lead) -> long {
        if (b == 0x8e || b == 0x8f || in(b, 0xa1, 0xfe)) {
          lead = b;
          jis0212_next = false;
          return 0;
        }
        return -1;
      },
      [&](unsigned lead, unsigned char b, unsigned& next_lead) -> std::u32string {
        if (lead == 0x8e && in(b, 0xa1, 0xdf)) return {static_cast<char32_t>(0xff61 - 0xa1 + b)};
        // The second byte of a three-byte sequence becomes the new lead. Setting `next_lead` is
        // what makes the empty result mean "go on" and not an error. For 8f a2 af the next call
        // gets lead 0xa2 and byte 0xaf and reads pointer 94 + 14 = 108 of jis0212.
        if (lead == 0x8f && in(b, 0xa1, 0xfe)) {
          jis0212_next = true;
          next_lead = b;
          return {};
        }
        // The flag is taken and cleared before the bytes are checked, so that a bad third byte
        // does not leave it set for the next character.
        const bool from_jis0212 = jis0212_next;
        jis0212_next = false;
        // Checking the lead as well turns away 0x8e and 0x8f followed by a byte that the cases
        // above did not accept; they lie below 0xa1, and the subtraction would wrap round.
        if (!in(static_cast<unsigned char>(lead), 0xa1, 0xfe) || !in(b, 0xa1, 0xfe)) return {};
        const std::size_t pointer = (lead - 0xa1) * 94 + b - 0xa1;
        const char32_t c = at(from_jis0212 ? jis0212 : jis0208, pointer);
        return c != 0 ? std::u32string{c} : std::u32string{};
      });
}

std::string decode_euc_kr(std::string_view bytes) {
  const Index& index = index_of(IndexName::euc_kr);
  return decode_double_byte(
      bytes,
      [](unsigned char b, unsigned& lead) -> long {
        if (in(b, 0x81, 0xfe)) {
          lead = b;
          return 0;
        }
        return -1;
      },
      [&](unsigned lead, unsigned char b, unsigned&) -> std::u32string {
        if (!in(b, 0x41, 0xfe)) return {};
        // 190 trails per lead, 0x41 to 0xfe. Bytes b0 a1 are 47 * 190 + 96 = pointer 9026. The
        // trail range also holds values that are no trail for ICU; their places in the index are
        // 0, and the pair becomes U+FFFD.
        const char32_t c = at(index, (lead - 0x81) * 190 + (b - 0x41));
        return c != 0 ? std::u32string{c} : std::u32string{};
      });
}

std::string decode_big5(std::string_view bytes) {
  const Index& index = index_of(IndexName::big5);
  return decode_double_byte(
      bytes,
      [](unsigned char b, unsigned& lead) -> long {
        if (in(b, 0x81, 0xfe)) {
          lead = b;
          return 0;
        }
        return -1;
      },
      [&](unsigned lead, unsigned char b, unsigned&) -> std::u32string {
        if (!in(b, 0x40, 0x7e) && !in(b, 0xa1, 0xfe)) return {};
        // 0x62 closes the gap between the trail ranges: 0x7e - 0x40 is 62 and 0xa1 - 0x62 is 63.
        // Bytes 88 62 are 7 * 157 + 34 = 1133, the first of the pointers below that stand for two
        // code points.
        const std::size_t pointer = (lead - 0x81) * 157 + (b - (b < 0x7f ? 0x40 : 0x62));
        // Four pointers are a letter and a combining mark.
        switch (pointer) {
          case 1133: return U"\u00ca\u0304";
          case 1135: return U"\u00ca\u030c";
          case 1164: return U"\u00ea\u0304";
          case 1166: return U"\u00ea\u030c";
          default: break;
        }
        const char32_t c = at(index, pointer);
        return c != 0 ? std::u32string{c} : std::u32string{};
      });
}

std::string decode_with_icu(std::string_view bytes, const Encoding& encoding);

// Chooses by the browser name. UTF-8, "replacement" and "x-user-defined" must not get here, as
// they have no ICU decoder in the table; decode_to_utf8 answers them first.
std::string decode_multi_byte(std::string_view bytes, const Encoding& encoding) {
  const std::string_view name = encoding.name;
  if (name == "shift_jis") return decode_shift_jis(bytes);
  if (name == "euc-jp") return decode_euc_jp(bytes);
  if (name == "euc-kr") return decode_euc_kr(bytes);
  if (name == "big5") return decode_big5(bytes);
  return decode_with_icu(bytes, encoding);
}

// GB18030 (and GBK), ISO-2022-JP and UTF-16, where ICU's converters decode as browsers do.
std::string decode_with_icu(std::string_view bytes, const Encoding& encoding) {
  if (bytes.empty()) return {};
  // "gbk" and "gb18030" share the ICU name, so the euro sign for a lone 0x80 holds for both. The
  // context is declared before the converter and is therefore destroyed after it, as the converter
  // keeps pointing to it.
  const CallbackContext context{.gb18030 = encoding.icu_name == "gb18030"};
  Converter converter = open_converter(encoding, &context);
  if (!converter) return utf8_lossy(bytes);
  // No byte gives more than two UTF-16 units (a GB18030 four-byte sequence gives two).
  std::u16string units(bytes.size() * 2 + 2, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = converters().to_uchars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                                           bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // If ICU cannot convert, the bytes are read as UTF-8 with replacements, so the caller still gets
  // valid text and no error.
  if (U_FAILURE(status)) return utf8_lossy(bytes);
  units.resize(static_cast<std::size_t>(n));
  return utf16_to_utf8(units);
}

}  // namespace

const Encoding* encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(static_cast<unsigned char>(label.front()))) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(static_cast<unsigned char>(label.back()))) label.remove_suffix(1);
  // The test for an empty label is essential: the unused places in the table are empty strings,
  // and an empty label would match the first row that has one. The limit of 32 loses nothing,
  // since no label in the table is that long. " Latin1 " is trimmed and lowered to "latin1" and
  // finds windows-1252.
  if (label.empty() || label.size() > 32) return nullptr;
  std::string lower(label);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  for (const Entry& entry : kEncodings) {
    if (std::find(entry.labels.begin(), entry.labels.end(), lower) != entry.labels.end()) return &entry.encoding;
  }
  return nullptr;
}

std::vector<std::string_view> encoding_labels() {
  std::vector<std::string_view> labels;
  for (const Entry& entry : kEncodings) {
    for (const std::string_view label : entry.labels) {
      // Skips the unused places of a row. The views point to string literals and stay valid for
      // the life of the program.
      if (!label.empty()) labels.push_back(label);
    }
  }
  return labels;
}

const Encoding& utf8_encoding() { return kEncodings.front().encoding; }

// Besides the encoding this gives the length of the mark, which decode_to_utf8 cuts off. Without a
// mark the encoding is null, which body_encoding tests for.
ByteOrderMark byte_order_mark(std::string_view bytes) {
  if (bytes.starts_with("\xef\xbb\xbf")) return {&utf8_encoding(), 3};
  if (bytes.starts_with("\xfe\xff")) return {&named("utf-16be"), 2};
  if (bytes.starts_with("\xff\xfe")) return {&named("utf-16le"), 2};
  return {};
}

// The first parameter named "charset" decides, whatever its case, and one pair of matching quotes
// is taken off. `text/html; Charset="koi8-r"` gives koi8-r. A value that is there but empty comes
// back as an empty string, which encoding_for_label then turns down.
std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    const std::size_t next = rest.find(';');
    std::string_view parameter = trim_ascii(rest.substr(0, next));
    // Moves on to the next semicolon before the checks below, so that their `continue` cannot loop
    // on one parameter. `next` counts from the start of `rest`: in "a;b=1;charset=x" the first
    // semicolon is at 1 and `next` is 3, so the second is at 1 + 1 + 3 = 5.
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!equals_ignore_ascii_case(trim_ascii(parameter.substr(0, equals)), "charset")) continue;
    std::string_view value = trim_ascii(parameter.substr(equals + 1));
    // The length test keeps a lone quote from being taken for both the opening and the closing
    // one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

namespace {

// The HTML standard's prescan of a byte stream for its encoding, over the first 1,024 bytes.
class Prescan {
 public:
  explicit Prescan(std::string_view bytes) : b_(bytes.substr(0, 1024)) {}

  // Walks the bytes from one tag or comment to the next and returns the first usable declaration
  // of a meta element. Comments and other tags are stepped over as wholes, so a "<meta" inside
  // them does not count. A comment or "<!" part that does not close within the window ends the
  // search.
  const Encoding* run() {
    while (pos_ < b_.size()) {
      const std::string_view rest = b_.substr(pos_);
      if (rest.starts_with("<!--")) {
        // The search starts at the two hyphens of the opening, so that "<!-->" counts as a
        // complete comment.
        const std::size_t end = b_.find("-->", pos_ + 2);
        if (end == std::string_view::npos) return nullptr;
        pos_ = end + 3;
      } else if (rest.size() > 5 && starts_with_ignore_ascii_case(rest, "<meta") &&
                 (is_ascii_space(static_cast<unsigned char>(rest[5])) || rest[5] == '/')) {
        pos_ += 5;
        if (const Encoding* found = meta()) return found;
      } else if (rest.size() > 1 && rest[0] == '<' && (is_letter(rest[1]) || (rest[1] == '/' && rest.size() > 2 && is_letter(rest[2])))) {
        while (pos_ < b_.size() && !is_ascii_space(static_cast<unsigned char>(b_[pos_])) && b_[pos_] != '>') ++pos_;
        // Reads the attributes only to get past them. In `<a title="<meta charset=koi8-r>">` the
        // quoted value is consumed here and its text is not mistaken for a meta element.
        while (attribute()) {
        }
      } else if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
        const std::size_t end = b_.find('>', pos_ + 2);
        if (end == std::string_view::npos) return nullptr;
        pos_ = end + 1;
      } else {
        ++pos_;
      }
    }
    return nullptr;
  }

 private:
  static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  [[nodiscard]] bool at_end() const { return pos_ >= b_.size(); }
  [[nodiscard]] unsigned char byte() const { return static_cast<unsigned char>(b_[pos_]); }

  // Reads the attributes of one meta element and decides after the last, so their order does not
  // matter. `need_pragma` has three states: unset means no declaration was seen, false means a
  // charset attribute, true means a charset inside `content`, which counts only together with
  // http-equiv="content-type". The comparisons can be in lower case because attribute() and
  // value() lower what they store.
  const Encoding* meta() {
    std::vector<std::string> seen;
    bool got_pragma = false;
    std::optional<bool> need_pragma;
    const Encoding* charset = nullptr;
    while (attribute()) {
      // When an attribute is repeated the first one counts, as in HTML.
      if (std::find(seen.begin(), seen.end(), name_) != seen.end()) continue;
      seen.push_back(name_);
      if (name_ == "http-equiv") {
        got_pragma = got_pragma || value_ == "content-type";
      } else if (name_ == "content") {
        if (charset == nullptr) {
          if (auto label = charset_in_content(value_)) {
            charset = encoding_for_label(*label);
            need_pragma = true;
          }
        }
      } else if (name_ == "charset") {
        charset = encoding_for_label(value_);
        need_pragma = false;
      }
    }
    if (!need_pragma || (*need_pragma && !got_pragma) || charset == nullptr) return nullptr;
    // The prescan could read this element as ASCII, so the page cannot really be in UTF-16; such a
    // declaration is taken as UTF-8.
    if (charset->name == "utf-16be" || charset->name == "utf-16le") return &utf8_encoding();
    if (charset->name == "x-user-defined") return &named("windows-1252");
    return charset;
  }

  // The "charset=" of a meta element's content value.
  static std::optional<std::string> charset_in_content(std::string_view s) {
    std::size_t pos = 0;
    while (true) {
      std::size_t found = std::string_view::npos;
      for (std::size_t i = pos; i + 7 <= s.size(); ++i) {
        if (equals_ignore_ascii_case(s.substr(i, 7), "charset")) {
          found = i;
          break;
        }
      }
      if (found == std::string_view::npos) return std::nullopt;
      pos = found + 7;
      while (pos < s.size() && is_ascii_space(static_cast<unsigned char>(s[pos]))) ++pos;
      if (pos >= s.size() || s[pos] != '=') continue;
      ++pos;
      while (pos < s.size() && is_ascii_space(static_cast<unsigned char>(s[pos]))) ++pos;
      if (pos >= s.size()) return std::nullopt;
      if (s[pos] == '"' || s[pos] == '\'') {
        const std::size_t close = s.find(s[pos], pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(s.substr(pos + 1, close - pos - 1));
      }
      std::size_t end = pos;
      while (end < s.size() && !is_ascii_space(static_cast<unsigned char>(s[end])) && s[end] != ';') ++end;
      return std::string(s.substr(pos, end - pos));
    }
  }

  // The HTML standard's "get an attribute": false when there is none (or the bytes end).
  bool attribute() {
    // name_ and value_ hold the result of the latest call, so the caller has to use them before it
    // calls again. When the bytes end before the attribute is complete the result is false, so a
    // name or value cut off by the 1,024-byte window is not used.
    name_.clear();
    value_.clear();
    while (!at_end() && (is_ascii_space(byte()) || byte() == '/')) ++pos_;
    if (at_end() || byte() == '>') return false;
    while (true) {
      if (at_end()) return false;
      const unsigned char c = byte();
      // An equals sign ends the name only when there is a name; a leading one becomes part of it.
      if (c == '=' && !name_.empty()) {
        ++pos_;
        return value();
      }
      if (is_ascii_space(c)) break;
      // The "/" or ">" is left unread: the next call skips the one and stops at the other, which
      // ends the element.
      if (c == '/' || c == '>') return true;
      name_ += ascii_lower(static_cast<char>(c));
      ++pos_;
    }
    while (!at_end() && is_ascii_space(byte())) ++pos_;
    if (at_end()) return false;
    // After the spaces comes something other than "=", so this attribute has no value and pos_ is
    // at the start of the next one or at the closing ">".
    if (byte() != '=') return true;
    ++pos_;
    return value();
  }

  bool value() {
    while (!at_end() && is_ascii_space(byte())) ++pos_;
    if (at_end()) return false;
    const unsigned char first = byte();
    if (first == '"' || first == '\'') {
      ++pos_;
      while (true) {
        if (at_end()) return false;
        if (byte() == first) {
          ++pos_;
          return true;
        }
        value_ += ascii_lower(b_[pos_++]);
      }
    }
    // As in `charset=>`: the value is empty and the ">" stays for the next call of attribute(),
    // which then reports the end of the tag.
    if (first == '>') return true;
    while (!at_end() && !is_ascii_space(byte()) && byte() != '>') value_ += ascii_lower(b_[pos_++]);
    // An unquoted value that runs up to the end of the bytes may be incomplete and is refused.
    return !at_end();
  }

  std::string_view b_;
  std::size_t pos_ = 0;
  std::string name_;
  std::string value_;
};

}  // namespace

const Encoding* html_declared_encoding(std::string_view bytes) { return Prescan(bytes).run(); }

const Encoding* xml_declared_encoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml")) return nullptr;
  // Keeps the search inside the declaration, or inside the first 1,024 bytes when it is not
  // closed: find then gives npos, the largest value, and min picks 1024. An "encoding" later in
  // the document is thus not seen.
  const std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.find("?>"), 1024));
  std::size_t pos = head.find("encoding");
  if (pos == std::string_view::npos) return nullptr;
  pos += 8;
  while (pos < head.size() && is_ascii_space(static_cast<unsigned char>(head[pos]))) ++pos;
  if (pos >= head.size() || head[pos] != '=') return nullptr;
  ++pos;
  while (pos < head.size() && is_ascii_space(static_cast<unsigned char>(head[pos]))) ++pos;
  if (pos >= head.size() || (head[pos] != '"' && head[pos] != '\'')) return nullptr;
  const std::size_t close = head.find(head[pos], pos + 1);
  if (close == std::string_view::npos) return nullptr;
  return encoding_for_label(head.substr(pos + 1, close - pos - 1));
}

// A byte-order mark is cut off only when it belongs to the encoding asked for; another one is
// decoded like the rest. The comparison is by address, so `encoding` must be the row from the
// table. The single-byte test has to come before decode_multi_byte, which sends names it does not
// know to ICU.
std::string decode_to_utf8(std::string_view bytes, const Encoding& encoding) {
  if (const ByteOrderMark bom = byte_order_mark(bytes); bom.encoding == &encoding) bytes.remove_prefix(bom.length);
  const std::string_view name = encoding.name;
  if (name == "utf-8") return is_valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes);
  if (name == "replacement") return bytes.empty() ? std::string() : std::string("\xef\xbf\xbd");
  if (name == "x-user-defined") {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      // High bytes go to a private-use range, one character per byte: 0x80 becomes U+F780 and 0xff
      // becomes U+F7FF. These take three bytes in UTF-8, hence the reserve above.
      append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xf780u + b - 0x80u});
    }
    return out;
  }
  if (is_single_byte(encoding)) return decode_single_byte(bytes, encoding);
  return decode_multi_byte(bytes, encoding);
}

namespace {

// Bytes that are UTF-8 through and through, non-ASCII included, are UTF-8 whatever was
// declared: a page saved or converted to UTF-8 keeps its template's old <meta charset>,
// servers add a default charset to every file, and text in a legacy encoding is valid
// UTF-8 only by a run of improbable accidents (Latin-1 letters would have to come in the
// very pairs that UTF-8 writes, GBK's two-byte characters in UTF-8's lead and trail
// ranges). Encodings that are not ASCII-compatible keep their declaration: UTF-16's
// bytes are valid UTF-8 whenever its text is ASCII, ISO-2022-JP's are always ASCII.
const Encoding& unless_utf8(const Encoding& declared, std::string_view bytes) {
  const std::string_view name = declared.name;
  if (&declared == &utf8_encoding() || name.starts_with("utf-16") || name == "iso-2022-jp" ||
      name == "replacement") {
    return declared;
  }
  // Plain ASCII keeps the declared encoding, as it proves nothing either way. Declared
  // windows-1252, the bytes c3 a9 are valid UTF-8 and are read as such, while a lone e9 is not and
  // stays windows-1252.
  const bool non_ascii = std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
  return non_ascii && is_valid_utf8(bytes) ? utf8_encoding() : declared;
}

}  // namespace

// The order of trust is byte-order mark, Content-Type, declaration in the markup, then UTF-8. A
// charset in the header that no row knows is passed over, and the markup is asked instead. What
// header or markup declares still goes through unless_utf8; a byte-order mark is final.
const Encoding& body_encoding(std::string_view bytes, std::string_view content_type, Markup markup) {
  if (const ByteOrderMark bom = byte_order_mark(bytes); bom.encoding != nullptr) return *bom.encoding;
  if (auto label = content_type_charset(content_type)) {
    if (const Encoding* declared = encoding_for_label(*label)) return unless_utf8(*declared, bytes);
  }
  const Encoding* declared = markup == Markup::html  ? html_declared_encoding(bytes)
                             : markup == Markup::xml ? xml_declared_encoding(bytes)
                                                     : nullptr;
  return declared != nullptr ? unless_utf8(*declared, bytes) : utf8_encoding();
}

std::string decode_text_body(std::string bytes, std::string_view content_type) {
  const std::string_view type = trim_ascii(content_type.substr(0, content_type.find(';')));
  Markup markup = Markup::none;
  // The XML declaration outweighs the type sent. A missing type is treated as HTML, while others,
  // such as text/plain, get no search for a declaration, so a "<meta charset" quoted in plain text
  // has no effect.
  if (bytes.starts_with("<?xml")) {
    markup = Markup::xml;
  } else if (type.empty() || equals_ignore_ascii_case(type, "text/html") ||
             equals_ignore_ascii_case(type, "application/xhtml+xml")) {
    markup = Markup::html;
  }
  // The reference points into the static table, not into `bytes`, so moving `bytes` on the next
  // line does not touch it.
  const Encoding& encoding = body_encoding(bytes, content_type, markup);
  return utf8_text(std::move(bytes), encoding);
}

std::string utf8_text(std::string bytes, const Encoding& encoding) {
  // The usual case: UTF-8 without a byte-order mark, handed on as it came.
  if (&encoding == &utf8_encoding() && !bytes.starts_with("\xef\xbb\xbf")) {
    // Valid text is moved out and not copied. A body with a byte-order mark does not come this
    // way, because decode_to_utf8 has to remove the mark.
    return is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes);
  }
  return decode_to_utf8(bytes, encoding);
}

}  // namespace discovery
