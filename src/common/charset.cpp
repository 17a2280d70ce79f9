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

#include "common/shared_library.hpp"
#include "common/text.hpp"

namespace discovery {
namespace {

// Encodings and their labels as browsers know them. ICU's converter names are given for
// the encodings ICU decodes; single-byte ones are read through a table made from ICU's
// converter once, then corrected where browsers map a byte otherwise.
struct Entry {
  Encoding encoding;
  std::initializer_list<std::string_view> labels;
};

const std::array kEncodings = {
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

const Encoding& named(std::string_view name) {
  for (const Entry& entry : kEncodings) {
    if (entry.encoding.name == name) return entry.encoding;
  }
  return kEncodings.front().encoding;
}

bool is_single_byte(const Encoding& encoding) {
  const std::string_view n = encoding.name;
  return n == "ibm866" || n.starts_with("iso-8859-") || n.starts_with("koi8-") || n == "macintosh" ||
         n.starts_with("windows-") || n == "x-mac-cyrillic";
}

constexpr bool is_ascii_space(unsigned char c) { return c == 0x09 || c == 0x0a || c == 0x0c || c == 0x0d || c == 0x20; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// ---- ICU ------------------------------------------------------------------------------

#define DISCOVERY_CHARSET_QUOTE_(name) #name
#define DISCOVERY_CHARSET_ICU_NAME(name) DISCOVERY_CHARSET_QUOTE_(name)

struct ConverterFunctions {
  decltype(&ucnv_open) open = nullptr;
  decltype(&ucnv_close) close = nullptr;
  decltype(&ucnv_toUChars) to_uchars = nullptr;
  decltype(&ucnv_setToUCallBack) set_to_u_callback = nullptr;
  decltype(&ucnv_cbToUWriteUChars) write_uchars = nullptr;
  decltype(&u_strToUTF8WithSub) to_utf8 = nullptr;
};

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

struct CallbackContext {
  bool gb18030 = false;
};

// ICU's own substitute is U+001A for converters whose substitution byte is SUB; browsers
// always give U+FFFD. GB18030's lone 0x80 is the euro sign for browsers (as in GBK).
void substitute(const void* context, UConverterToUnicodeArgs* args, const char* code_units, int32_t length,
                UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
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
  if (name.starts_with("windows-")) {
    // Bytes Windows leaves undefined in 0x80..0x9f decode to the C1 control of that value.
    for (std::size_t b = 0; b < 0x20; ++b) {
      if (table[b] == 0xfffd) table[b] = static_cast<char32_t>(0x80 + b);
    }
  }
  if (name == "koi8-u") {
    table[0xae - 0x80] = 0x045e;  // ў
    table[0xbe - 0x80] = 0x040e;  // Ў
  }
}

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

const ByteTable& table_for(const Encoding& encoding) {
  static std::mutex mutex;
  static auto* tables = new std::map<std::string_view, ByteTable>;  // never destroyed: abandoned calls may read
  std::lock_guard lock(mutex);
  auto it = tables->find(encoding.name);
  if (it == tables->end()) it = tables->emplace(encoding.name, build_table(encoding)).first;
  return it->second;
}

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
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b < 0x80 ? b : table[b - 0x80]);
  }
  return out;
}

// Bytes that browsers never read as a character in double-byte encodings where ICU's
// converters map them (to C1 controls or private-use characters), and the lead bytes
// that start a two-byte character there.
struct DoubleByte {
  std::string_view name;
  bool (*lead)(unsigned char);
  bool (*lone_error)(unsigned char);
};
constexpr DoubleByte kDoubleByte[] = {
    {"euc-kr", [](unsigned char b) { return b >= 0x81 && b <= 0xfe; },
     [](unsigned char b) { return b == 0x80 || b == 0xff; }},
    {"big5", [](unsigned char b) { return b >= 0x81 && b <= 0xfe; },
     [](unsigned char b) { return b == 0x80 || b == 0xff; }},
    {"shift_jis", [](unsigned char b) { return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc); },
     [](unsigned char b) { return b == 0xa0 || b >= 0xfd; }},
};

std::string decode_with_icu_run(std::string_view bytes, const Encoding& encoding);

// Decodes in runs between the bytes browsers reject on their own, each of which is one U+FFFD.
std::string decode_with_icu(std::string_view bytes, const Encoding& encoding) {
  const DoubleByte* rules = nullptr;
  for (const DoubleByte& d : kDoubleByte) {
    if (d.name == encoding.name) rules = &d;
  }
  if (rules == nullptr) return decode_with_icu_run(bytes, encoding);
  std::string out;
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (rules->lead(b)) {
      // A trail that is ASCII is read again on its own, as browsers do.
      i += i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x80 ? 2 : 1;
    } else if (rules->lone_error(b)) {
      out += decode_with_icu_run(bytes.substr(run, i - run), encoding);
      out += "\xef\xbf\xbd";
      run = ++i;
    } else {
      ++i;
    }
  }
  if (run == 0) return decode_with_icu_run(bytes, encoding);
  out += decode_with_icu_run(bytes.substr(run), encoding);
  return out;
}

std::string decode_with_icu_run(std::string_view bytes, const Encoding& encoding) {
  if (bytes.empty()) return {};
  const CallbackContext context{.gb18030 = encoding.icu_name == "gb18030"};
  Converter converter = open_converter(encoding, &context);
  if (!converter) return utf8_lossy(bytes);
  // No encoding here gives more UTF-16 units than bytes, but one: a lone byte may be a
  // two-unit replacement nowhere, so twice the bytes always suffices.
  std::u16string units(bytes.size() * 2 + 2, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = converters().to_uchars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                                           bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return utf8_lossy(bytes);
  units.resize(static_cast<std::size_t>(n));
  return utf16_to_utf8(units);
}

}  // namespace

const Encoding* encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(static_cast<unsigned char>(label.front()))) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(static_cast<unsigned char>(label.back()))) label.remove_suffix(1);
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
  for (const Entry& entry : kEncodings) labels.insert(labels.end(), entry.labels.begin(), entry.labels.end());
  return labels;
}

const Encoding& utf8_encoding() { return kEncodings.front().encoding; }

ByteOrderMark byte_order_mark(std::string_view bytes) {
  if (bytes.starts_with("\xef\xbb\xbf")) return {&utf8_encoding(), 3};
  if (bytes.starts_with("\xfe\xff")) return {&named("utf-16be"), 2};
  if (bytes.starts_with("\xff\xfe")) return {&named("utf-16le"), 2};
  return {};
}

std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    const std::size_t next = rest.find(';');
    std::string_view parameter = trim_ascii(rest.substr(0, next));
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!equals_ignore_ascii_case(trim_ascii(parameter.substr(0, equals)), "charset")) continue;
    std::string_view value = trim_ascii(parameter.substr(equals + 1));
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

  const Encoding* run() {
    while (pos_ < b_.size()) {
      const std::string_view rest = b_.substr(pos_);
      if (rest.starts_with("<!--")) {
        const std::size_t end = b_.find("-->", pos_ + 2);
        if (end == std::string_view::npos) return nullptr;
        pos_ = end + 3;
      } else if (rest.size() > 5 && starts_with_ignore_ascii_case(rest, "<meta") &&
                 (is_ascii_space(static_cast<unsigned char>(rest[5])) || rest[5] == '/')) {
        pos_ += 5;
        if (const Encoding* found = meta()) return found;
      } else if (rest.size() > 1 && rest[0] == '<' && (is_letter(rest[1]) || (rest[1] == '/' && rest.size() > 2 && is_letter(rest[2])))) {
        while (pos_ < b_.size() && !is_ascii_space(static_cast<unsigned char>(b_[pos_])) && b_[pos_] != '>') ++pos_;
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

  const Encoding* meta() {
    std::vector<std::string> seen;
    bool got_pragma = false;
    std::optional<bool> need_pragma;
    const Encoding* charset = nullptr;
    while (attribute()) {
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
    name_.clear();
    value_.clear();
    while (!at_end() && (is_ascii_space(byte()) || byte() == '/')) ++pos_;
    if (at_end() || byte() == '>') return false;
    while (true) {
      if (at_end()) return false;
      const unsigned char c = byte();
      if (c == '=' && !name_.empty()) {
        ++pos_;
        return value();
      }
      if (is_ascii_space(c)) break;
      if (c == '/' || c == '>') return true;
      name_ += ascii_lower(static_cast<char>(c));
      ++pos_;
    }
    while (!at_end() && is_ascii_space(byte())) ++pos_;
    if (at_end()) return false;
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
    if (first == '>') return true;
    while (!at_end() && !is_ascii_space(byte()) && byte() != '>') value_ += ascii_lower(b_[pos_++]);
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
      append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xf780u + b - 0x80u});
    }
    return out;
  }
  if (is_single_byte(encoding)) return decode_single_byte(bytes, encoding);
  return decode_with_icu(bytes, encoding);
}

const Encoding& body_encoding(std::string_view bytes, std::string_view content_type, Markup markup) {
  if (const ByteOrderMark bom = byte_order_mark(bytes); bom.encoding != nullptr) return *bom.encoding;
  if (auto label = content_type_charset(content_type)) {
    if (const Encoding* declared = encoding_for_label(*label)) return *declared;
  }
  const Encoding* declared = markup == Markup::html  ? html_declared_encoding(bytes)
                             : markup == Markup::xml ? xml_declared_encoding(bytes)
                                                     : nullptr;
  return declared != nullptr ? *declared : utf8_encoding();
}

std::string decode_text_body(std::string bytes, std::string_view content_type) {
  const std::string_view type = trim_ascii(content_type.substr(0, content_type.find(';')));
  Markup markup = Markup::none;
  if (bytes.starts_with("<?xml")) {
    markup = Markup::xml;
  } else if (type.empty() || equals_ignore_ascii_case(type, "text/html") ||
             equals_ignore_ascii_case(type, "application/xhtml+xml")) {
    markup = Markup::html;
  }
  const Encoding& encoding = body_encoding(bytes, content_type, markup);
  return utf8_text(std::move(bytes), encoding);
}

std::string utf8_text(std::string bytes, const Encoding& encoding) {
  // The usual case: UTF-8 without a byte-order mark, handed on as it came.
  if (&encoding == &utf8_encoding() && !bytes.starts_with("\xef\xbb\xbf")) {
    return is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes);
  }
  return decode_to_utf8(bytes, encoding);
}

}  // namespace discovery
