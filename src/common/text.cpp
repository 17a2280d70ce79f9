// Text helpers. Most texts that pass through here are ASCII (URLs, titles, snippets
// of English pages), so every helper checks for plain ASCII first and only hands
// the rest to ICU, which is loaded then (common/shared_library.hpp).
#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/shared_library.hpp"
#include "common/url.hpp"

namespace discovery {
namespace {

// ICU's C functions. Their exported names carry the library's major version
// (u_charType_72): the headers rename every call that way, so the names looked up are
// the headers' own spellings, expanded and quoted.
#define DISCOVERY_QUOTE_(name) #name
#define DISCOVERY_ICU_NAME(name) DISCOVERY_QUOTE_(name)

struct IcuFunctions {
  decltype(&u_isUWhiteSpace) is_white_space = nullptr;
  decltype(&u_hasBinaryProperty) has_binary_property = nullptr;
  decltype(&u_charType) char_type = nullptr;
  decltype(&u_strFromUTF8WithSub) from_utf8 = nullptr;
  decltype(&u_strToLower) to_lower = nullptr;
  decltype(&u_strToUTF8WithSub) to_utf8 = nullptr;
};

const IcuFunctions& icu() {
  static const auto library = load_library<IcuFunctions>(
      "ICU", "libicuuc.so." U_ICU_VERSION_SHORT, [](SharedLibrary& lib, IcuFunctions& f) {
        lib.bind(f.is_white_space, DISCOVERY_ICU_NAME(u_isUWhiteSpace));
        lib.bind(f.has_binary_property, DISCOVERY_ICU_NAME(u_hasBinaryProperty));
        lib.bind(f.char_type, DISCOVERY_ICU_NAME(u_charType));
        lib.bind(f.from_utf8, DISCOVERY_ICU_NAME(u_strFromUTF8WithSub));
        lib.bind(f.to_lower, DISCOVERY_ICU_NAME(u_strToLower));
        lib.bind(f.to_utf8, DISCOVERY_ICU_NAME(u_strToUTF8WithSub));
      });
  return library.get();
}

// Runs an ICU string function that writes into a buffer, growing the buffer once when
// ICU reports the length it needs. False on any other ICU error.
template <class Char, class Call>
bool fill_buffer(std::basic_string<Char>& buffer, Call call) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(buffer.data(), static_cast<int32_t>(buffer.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      buffer.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return false;
    buffer.resize(static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

constexpr std::string_view kUnknownDomain = "unknown";
constexpr std::string_view kEllipsis = "...";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_ascii_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when the bytes there
// are not one. In `maximal`, the number of bytes that form the longest prefix of a
// valid sequence (at least 1): the unit that one U+FFFD replaces.
std::size_t valid_sequence_length(std::string_view text, std::size_t pos, std::size_t* maximal) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  *maximal = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;  // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;  // 80..C1 and F5..FF never start a character
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= text.size()) return 0;
    const unsigned char b = byte(pos + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
    *maximal = k + 1;
  }
  return need + 1;
}

// Decodes the character at `pos`; an invalid byte decodes as U+FFFD of length 1.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t* length) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    *length = 1;
    return lead;
  }
  std::size_t maximal = 0;
  const std::size_t n = valid_sequence_length(text, pos, &maximal);
  if (n == 0) {
    *length = 1;
    return 0xFFFD;
  }
  *length = n;
  char32_t cp = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  return cp;
}

// Decodes the character that ends at `end`; an invalid byte decodes as U+FFFD of length 1.
char32_t decode_before(std::string_view text, std::size_t end, std::size_t* length) {
  const auto last = static_cast<unsigned char>(text[end - 1]);
  if (last < 0x80) {
    *length = 1;
    return last;
  }
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  std::size_t n = 0;
  const char32_t cp = decode_at(text, start, &n);
  if (start + n == end) {
    *length = n;
    return cp;
  }
  *length = 1;
  return 0xFFFD;
}

bool is_word_char(char32_t c) { return c == U'_' || c == U'-' || is_unicode_alphanumeric(c); }

template <class Keep>
std::string_view trim_by(std::string_view text, Keep keep) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t n = 0;
    if (keep(decode_at(text, begin, &n))) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t n = 0;
    if (keep(decode_before(text, end, &n))) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string truncate_text(std::string_view text, std::size_t max_chars) {
  // Find where character number max_chars + 1 starts; if there is none, the text fits.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == max_chars) {
      std::string out(text.substr(0, i));
      out += kEllipsis;
      return out;
    }
    ++seen;
  }
  return std::string(text);
}

std::string source_domain(std::string_view url) {
  const auto parsed = parse_url_or_none(url);
  // An empty host (file:///path) names no site, so it counts as no host.
  if (!parsed || !parsed->host || parsed->host->empty()) return std::string(kUnknownDomain);
  return *parsed->host;
}

bool is_unicode_whitespace(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  // Beyond ASCII, white space is a handful of characters in a few places (U+0085, U+00A0,
  // U+1680, U+180E in older Unicode, U+2000 to U+205F, U+3000): every other character is
  // answered without asking ICU, which pages of text in other scripts ask for each one.
  if (c != 0x85 && c != 0xA0 && c != 0x1680 && c != 0x180E && (c < 0x2000 || c > 0x205F) && c != 0x3000) {
    return false;
  }
  return icu().is_white_space(static_cast<UChar32>(c)) != 0;
}

bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  }
  if (c > 0x10FFFF) return false;
  const IcuFunctions& f = icu();
  const auto cp = static_cast<UChar32>(c);
  if (f.has_binary_property(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = f.char_type(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim(std::string_view text) {
  return trim_by(text, [](char32_t c) { return !is_unicode_whitespace(c); });
}

std::string_view trim_ascii(std::string_view text) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;  // start of the current piece, if inside one
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = 0;
    const bool space = is_unicode_whitespace(decode_at(text, i, &n));
    if (space && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const auto piece : split_whitespace(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

std::string_view trim_non_word(std::string_view text) { return trim_by(text, is_word_char); }

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string to_lower_unicode(std::string_view text) {
  if (is_ascii_text(text)) return to_lower_ascii(text);
  // Root locale (""): no Turkish or Lithuanian special rules, the same result everywhere.
  // Invalid bytes become U+FFFD on the way in (one per maximal invalid sequence).
  const IcuFunctions& f = icu();
  constexpr UChar32 kSubstitute = 0xFFFD;
  std::u16string utf16(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  const bool decoded = fill_buffer(utf16, [&](char16_t* dest, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    f.from_utf8(dest, capacity, &length, text.data(), static_cast<int32_t>(text.size()), kSubstitute, nullptr,
                status);
    return length;
  });
  if (!decoded) return {};
  std::u16string lowered(utf16.size(), u'\0');  // grown when a letter lower-cases to more
  const bool lower_cased = fill_buffer(lowered, [&](char16_t* dest, int32_t capacity, UErrorCode* status) {
    return f.to_lower(dest, capacity, utf16.data(), static_cast<int32_t>(utf16.size()), "", status);
  });
  if (!lower_cased) return {};
  std::string out(lowered.size() * 3, '\0');  // at most three bytes per UTF-16 unit
  const bool encoded = fill_buffer(out, [&](char* dest, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    f.to_utf8(dest, capacity, &length, lowered.data(), static_cast<int32_t>(lowered.size()), kSubstitute, nullptr,
              status);
    return length;
  });
  return encoded ? out : std::string();
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  const auto same = [](char x, char y) { return ascii_lower(x) == ascii_lower(y); };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy the longest run of valid characters in one go.
    const std::size_t run = i;
    std::size_t maximal = 0;
    while (i < bytes.size()) {
      if (static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
        continue;
      }
      const std::size_t n = valid_sequence_length(bytes, i, &maximal);
      if (n == 0) break;
      i += n;
    }
    out.append(bytes.substr(run, i - run));
    if (i < bytes.size()) {
      // One U+FFFD for the maximal subpart of an ill-formed sequence, as the WHATWG
      // decoder does: the byte that breaks a sequence starts the next attempt.
      out.append(kReplacement);
      i += maximal;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Pages are mostly ASCII, checked here eight bytes at a time: a page goes through
    // this check after it is read and again before it is parsed.
    std::uint64_t word = 0;
    if (bytes.size() - i >= sizeof word) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t maximal = 0;
    const std::size_t n = valid_sequence_length(bytes, i, &maximal);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return cut;
}

std::size_t utf8_complete_prefix(std::string_view bytes) {
  // A sequence is at most four bytes: its lead is among the last four.
  for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (is_continuation(byte)) continue;
    const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = text.find(from, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out.append(to);
    pos = found + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size() + separator.size();
  out.reserve(total);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  std::size_t length = 1;
  char32_t code = byte;
  if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    code = byte & 0x07;
  } else if (byte >= 0xE0) {
    length = 3;
    code = byte & 0x0F;
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2;
    code = byte & 0x1F;
  } else {
    return {byte, 1};
  }
  if (pos + length > text.size()) return {byte, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return {byte, 1};
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length};
}

}  // namespace discovery
