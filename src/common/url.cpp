// WHATWG URL Standard: the basic URL parser (without state override) and the serializer.
//
// The parser walks the UTF-8 bytes of the input rather than decoded code points: every
// delimiter the state machine looks at is ASCII, and a UTF-8 continuation byte is never
// ASCII, so byte positions stand in for code point positions. Non-ASCII bytes are always
// percent-encoded byte by byte, which is exactly the UTF-8 percent-encoding of the code point.
//
// It runs on every result URL, so it copies the input only when tabs or newlines must be
// removed, encodes straight into the output members, and reuses one buffer for all
// segments. Plain ASCII host names never reach libidn2, which is loaded when one does
// (common/shared_library.hpp).
#include "common/url.hpp"

#include "common/shared_library.hpp"
#include "common/text.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace discovery {

namespace {

// Parser functions report failure by returning one of these literals and success by returning
// nullptr. The literals have static storage, so the pointer stays valid after the parser returns
// and nobody frees it.
constexpr const char* kErrEmptyHost = "empty host";
constexpr const char* kErrIdna = "invalid international domain name";
constexpr const char* kErrPort = "invalid port number";
constexpr const char* kErrIpv4 = "invalid IPv4 address";
constexpr const char* kErrIpv6 = "invalid IPv6 address";
constexpr const char* kErrDomainChar = "invalid domain character";
constexpr const char* kErrNoBase = "relative URL without a base";
constexpr const char* kErrOpaqueBase = "relative URL with a cannot-be-a-base base";

// ---- character classes -------------------------------------------------------------------

constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Adding 32 turns "A" (65) into "a" (97). Other bytes pass through unchanged, non-ASCII ones
// included, so this can run over UTF-8 text byte by byte.
constexpr char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
// Expects a character that is_hex accepts; anything else falls to the last line and yields a
// meaningless number, so callers test first.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Percent-encode sets as bit flags over the ASCII range; non-ASCII bytes are in every set.
enum EncodeSet : std::uint8_t {
  // Each set has a bit of its own, so one byte per character records membership in all eight. They
  // fill the byte: another set would need a wider table type.
  kC0 = 1,
  kFragment = 2,
  kQuery = 4,
  kSpecialQuery = 8,
  kPath = 16,
  kUserinfo = 32,
  kComponent = 64,
  kForm = 128,
};

// Evaluated at compile time. An entry is the union of the sets that encode that character, and
// zero, as for letters and digits, means no set does.
constexpr std::array<std::uint8_t, 128> make_encode_table() {
  std::array<std::uint8_t, 128> t{};
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  // Each set is its predecessor plus a few characters, so a character added to a set is
  // added to every larger set as well.
  constexpr std::uint8_t from_c0 =
      kC0 | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kForm;
  constexpr std::uint8_t from_query = kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kForm;
  constexpr std::uint8_t from_path = kPath | kUserinfo | kComponent | kForm;
  for (int c = 0; c < 0x20; ++c) t[c] |= from_c0;
  t[0x7F] |= from_c0;
  add(" \"<>", kFragment | from_query);
  // The backtick is encoded in fragments and, through the path line below, in paths and larger
  // sets, but not in queries. That is why it can't join the line above.
  add("`", kFragment);
  add("#", from_query);
  add("'", kSpecialQuery | kForm);
  add("?^`{}", from_path);
  add("/:;=@[\\]|", kUserinfo | kComponent | kForm);
  // "%" is only in the two largest sets, so parsing a URL leaves existing escapes alone: "%20" in
  // a path stays "%20" and doesn't become "%2520".
  add("$%&+,", kComponent | kForm);
  add("!'()~", kForm);
  return t;
}
constexpr auto kEncodeTable = make_encode_table();

inline bool in_set(unsigned char c, EncodeSet set) {
  // The range test has to come first: the table has 128 entries, and a byte from 0x80 up would
  // index past its end.
  return c >= 0x80 || (kEncodeTable[c] & set) != 0;
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

// The high four bits give the first digit and the low four the second: 0xE9 becomes "%E9".
inline void append_encoded_byte(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHexUpper[c >> 4]);
  out.push_back(kHexUpper[c & 15]);
}

inline void append_encoded(std::string& out, char c, EncodeSet set) {
  const auto u = static_cast<unsigned char>(c);
  if (in_set(u, set)) {
    append_encoded_byte(out, u);
  } else {
    out.push_back(c);
  }
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) append_encoded(out, c, set);
}

// "%" is not in this list, so an opaque host keeps its escapes. Domains use the stricter test
// below, which runs after percent-decoding, when a leftover "%" can't be part of a host name.
constexpr bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// ---- schemes -------------------------------------------------------------------------------

// Default port of a special scheme; -1 for file (special, no port), -2 for non-special.
int special_default_port(std::string_view scheme) {
  // The length picks the few names worth comparing. The comparison is case-sensitive, so the
  // scheme must already be lower case, as run_parser makes it.
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return 80;
      break;
    case 3:
      if (scheme == "ftp") return 21;
      if (scheme == "wss") return 443;
      break;
    case 4:
      if (scheme == "http") return 80;
      if (scheme == "file") return -1;
      break;
    case 5:
      if (scheme == "https") return 443;
      break;
    default:
      break;
  }
  return -2;
}

// Relies on "file" returning -1 rather than -2: it has no default port but still counts as
// special.
bool is_special_scheme(std::string_view scheme) {
  return special_default_port(scheme) != -2;
}

// ---- path segment helpers ------------------------------------------------------------------

bool is_single_dot(std::string_view s) {
  // Segments keep their escapes, so a dot written as "%2e" or "%2E" has to be recognised here for
  // it to act as a dot.
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e');
}

// Each dot may be plain or escaped, which leaves lengths 2 (".."), 4 (".%2e", "%2e.") and 6
// ("%2e%2e"). The length decides which form to test.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      if (s[0] == '.') return s[1] == '%' && s[2] == '2' && lower(s[3]) == 'e';
      return s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e' && s[3] == '.';
    case 6:
      return s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e' && s[3] == '%' && s[4] == '2' &&
             lower(s[5]) == 'e';
    default:
      return false;
  }
}

// Accepts the input spellings "C:" and "C|". The path stores only the ":" form for a leading drive
// of a file URL, which is what the next function tests.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The drive must be the whole text or end at a delimiter: "C:" and "C:/x" match, while "C:x" is an
// ordinary name.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// ---- IPv4 ----------------------------------------------------------------------------------

// One dotted part: decimal, "0x" hex or leading-zero octal. Values above 2^32 are clamped,
// which is enough to reject them.
bool parse_ipv4_number(std::string_view part, std::uint64_t& out) {
  // Only a part that is empty from the start is refused. A bare "0x" loses its prefix, runs no
  // loop turn and counts as 0, while "08" fails because 8 is no octal digit.
  if (part.empty()) return false;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16) {
      if (!is_hex(c)) return false;
      digit = hex_value(c);
    } else {
      if (!is_digit(c)) return false;
      digit = c - '0';
      if (digit >= radix) return false;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping at every digit keeps a long number from wrapping round 64 bits into a small,
    // acceptable value. Once clamped, the value stays at 2^33, above every limit parse_ipv4
    // allows.
    if (value > (1ULL << 33)) value = 1ULL << 33;
  }
  out = value;
  return true;
}

// Decides whether a host has to be an IPv4 address. When this is true, parse_host treats a failing
// parse_ipv4 as an error and doesn't fall back to a domain name.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
    if (host.empty()) return false;  // the host was a lone "."
  }
  const auto dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  std::uint64_t ignored = 0;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         parse_ipv4_number(last, ignored);
}

// Takes one to four parts; the last one fills all the bytes the others leave. "127.1" gives 127
// and 1, so the value is 1 + (127 << 24), which is 127.0.0.1. `out` is written only on success.
bool parse_ipv4(std::string_view host, std::uint32_t& out) {
  if (!host.empty() && host.back() == '.' && host.size() > 1) host.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    const auto part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Must precede the next line, which would otherwise write a fifth number past the end of the
    // array.
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  const std::uint64_t last = numbers[count - 1];
  // The limit is the room left for the last part: with one part 2^32, with two 2^24, with four
  // 2^8.
  if (last >= (1ULL << (8 * (5 - count)))) return false;
  std::uint64_t value = last;
  for (std::size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
  out = static_cast<std::uint32_t>(value);
  return true;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  char buf[4];
  for (int i = 3; i >= 0; --i) {
    const auto octet = (address >> (8 * i)) & 0xFF;
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, octet);
    (void)ec;
    out.append(buf, end);
    if (i > 0) out.push_back('.');
  }
}

// ---- IPv6 ----------------------------------------------------------------------------------

bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
  // Groups that "::" skips are never written, and the dotted tail below builds on the old value of
  // a group, so all of them must start at zero.
  address.fill(0);
  std::size_t piece = 0;
  // Index of the piece just after "::", or -1 while none has been seen. It also makes a second
  // "::" an error.
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> char { return i < n ? in[i] : '\0'; };
  const auto eof = [&] { return p >= n; };

  if (n > 0 && in[0] == ':') {
    if (at(1) != ':') return false;
    p += 2;
    ++piece;
    compress = static_cast<int>(piece);
  }
  while (!eof()) {
    // Guards the writes to address[piece] further down: after eight pieces, any further input is
    // an error.
    if (piece == 8) return false;
    // The colon after a piece is consumed at the bottom of the loop, so a colon here is the second
    // one of "::".
    if (in[p] == ':') {
      if (compress != -1) return false;
      ++p;
      ++piece;
      compress = static_cast<int>(piece);
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits. A fifth is then neither "." nor ":" and is refused below.
    while (length < 4 && !eof() && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (!eof() && in[p] == '.') {
      if (length == 0) return false;
      // The digits just read as hex were the first decimal number of a dotted IPv4 tail, so they
      // are read again. The tail fills two pieces, so it can start at piece 6 at the latest.
      p -= length;
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (!eof()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (eof() || !is_digit(in[p])) return false;
        while (!eof() && is_digit(in[p])) {
          const int number = in[p] - '0';
          if (ipv4_piece == -1) {
            // A number that started with 0 may have no further digit, so "01" is refused here
            // instead of being read as 1.
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (!eof() && in[p] == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" is refused. The "1::" form passes,
      // as its second colon is still unread.
      if (eof()) return false;
    } else if (!eof()) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
  // "::1", the 1 sits at index 1 with compress 1 and piece 2, so one swap moves it to index 7.
  if (compress != -1) {
    std::size_t swaps = piece - static_cast<std::size_t>(compress);
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[static_cast<std::size_t>(compress) + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the earlier of two equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After the first piece, the previous piece has already written its own colon, so one more
      // completes "::". For 2001:db8:0:0:0:0:0:1 that gives "2001:db8:" then ":" then "1".
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    char buf[4];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, address[i], 16);
    (void)ec;
    out.append(buf, end);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// ---- domains -------------------------------------------------------------------------------

struct Idn2Functions {
  decltype(&idn2_lookup_u8) lookup_u8 = nullptr;
  decltype(&idn2_free) free = nullptr;
};

// The library is loaded on the first call. If that failed, get() throws LibraryUnavailable on
// every call, and nothing in this parser catches it: parsing a URL whose host needs libidn2 can
// throw instead of returning an error.
const Idn2Functions& idn2() {
  // Debian 12's libidn2-0; the package names it in Depends.
  static const auto library =
      load_library<Idn2Functions>("libidn2", "libidn2.so.0", [](SharedLibrary& lib, Idn2Functions& f) {
        lib.bind(f.lookup_u8, "idn2_lookup_u8");
        lib.bind(f.free, "idn2_free");
      });
  return library.get();
}

// Owns the string that libidn2 allocates and releases it on every way out, including when
// appending to the output throws. Don't copy it: both copies would release the same pointer.
struct Idn2Buffer {
  decltype(&idn2_free) release;
  char* ptr = nullptr;
  ~Idn2Buffer() {
    if (ptr != nullptr) release(ptr);
  }
};

// One label through UTS #46 non-transitional processing and IDNA2008 lookup checks.
bool idn2_label(const std::string& label, std::string& out) {
  const Idn2Functions& f = idn2();
  Idn2Buffer result{f.free};
  const int rc = f.lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                             reinterpret_cast<std::uint8_t**>(&result.ptr), IDN2_NONTRANSITIONAL);
  // `out` is touched only after success, so a refused label adds nothing to it.
  if (rc != IDN2_OK || result.ptr == nullptr) return false;
  out.append(result.ptr);
  return true;
}

// Domain to ASCII, appending to `out`. An all-ASCII domain is only lower-cased, as the URL
// Standard does for ASCII input; anything else goes label by label through libidn2, so
// that the URL Standard's leniencies for ASCII labels (hyphen placement, label and domain
// length, empty labels) hold in mixed domains too.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  const bool ascii = std::none_of(domain.begin(), domain.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (ascii) {
    for (char c : domain) out.push_back(lower(c));
    return true;
  }
  if (!is_valid_utf8(domain)) return false;  // U+FFFD would be disallowed anyway

  // Full stops that UTS #46 maps to "." (ideographic, full-width, half-width ideographic)
  // separate labels just like ".".
  std::string dotted;
  dotted.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
        rest.starts_with("\xEF\xBD\xA1")) {
      dotted.push_back('.');
      // The three full stops are three bytes long: this skips two and the loop's own step the
      // third. The text was checked as UTF-8 above, so these patterns can only match at the start
      // of a character.
      i += 2;
    } else {
      dotted.push_back(domain[i]);
    }
  }

  std::string label;
  std::size_t start = 0;
  while (true) {
    const auto dot = dotted.find('.', start);
    const std::string_view piece =
        std::string_view(dotted).substr(start, dot == std::string::npos ? dot : dot - start);
    const bool piece_ascii = std::none_of(piece.begin(), piece.end(),
                                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    label.assign(piece);
    for (char& c : label) c = lower(c);
    // An ASCII label is kept as it is, unless it starts with "xn--": in a mixed domain, such a
    // label goes through libidn2 like the non-ASCII ones.
    if (piece_ascii && !label.starts_with("xn--")) {
      out.append(label);
    } else if (!idn2_label(label, out)) {
      return false;
    }
    if (dot == std::string::npos) break;
    // Dots go back exactly where they were, so empty labels and a trailing dot survive.
    out.push_back('.');
    start = dot + 1;
  }
  return true;
}

// ---- host parser ---------------------------------------------------------------------------

// Parses `input` as the host of a URL whose scheme is special (domain / IPv4 / IPv6) or not
// (opaque host / IPv6), writing the serialized host into `out`.
const char* parse_host(std::string_view input, bool special, std::string& out) {
  // Returns nullptr on success or an error literal. The steps below append, so leftover text in
  // `out` would end up in the host.
  out.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return kErrIpv6;
    std::array<std::uint16_t, 8> address{};
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return kErrIpv6;
    serialize_ipv6(address, out);
    return nullptr;
  }
  if (!special) {
    // An opaque host is neither decoded nor lower-cased. Its raw characters are checked, then
    // controls and non-ASCII bytes are encoded. An empty one passes, since the loop has nothing to
    // refuse.
    for (char c : input) {
      if (is_forbidden_host_char(c)) return kErrDomainChar;
    }
    out.reserve(input.size());
    append_encoded(out, input, kC0);
    return nullptr;
  }

  // Percent-decode only when needed; the common host has no "%".
  std::string decoded;
  std::string_view domain = input;
  // Decoding comes before every check, so an escaped delimiter is judged as the character it
  // stands for: "a%2Fb" becomes "a/b" and is refused below. `decoded` lives outside this block
  // because `domain` is a view into it.
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  // A NUL comes out of domain-to-ASCII unchanged and is then refused below; it is refused
  // here, before libidn2, which reads a label as a C string and would stop at it (a host
  // "0x.0x<NUL>é" became the address 0.0.0.0).
  if (domain.find('\0') != std::string_view::npos) return kErrDomainChar;
  out.reserve(domain.size());
  if (!domain_to_ascii(domain, out) || out.empty()) {
    out.clear();
    return kErrIdna;
  }
  // Tests the converted name rather than the input, so characters that decoding or the IDNA
  // mapping produced are caught too.
  for (char c : out) {
    if (is_forbidden_domain_char(c)) {
      out.clear();
      return kErrDomainChar;
    }
  }
  if (ends_in_number(out)) {
    std::uint32_t address = 0;
    if (!parse_ipv4(out, address)) {
      out.clear();
      return kErrIpv4;
    }
    // serialize_ipv4 appends, and `out` still holds the name the address was parsed from.
    out.clear();
    serialize_ipv4(address, out);
  }
  return nullptr;
}

// ---- the basic URL parser ------------------------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr bool is_c0_or_space(char c) {
  // The cast matters: where plain char is signed, non-ASCII bytes are negative and would count as
  // controls, so they would be trimmed from the ends of the input.
  return static_cast<unsigned char>(c) <= 0x20;
}
constexpr bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// End of the run of bytes from `from` that `plain` accepts; such a run is copied at once.
template <class Plain>
std::ptrdiff_t plain_run(std::string_view in, std::ptrdiff_t from, Plain plain) {
  // `from` must not be negative. When the first byte isn't accepted the result equals `from`,
  // which callers read as "this byte needs encoding".
  auto i = static_cast<std::size_t>(from);
  while (i < in.size() && plain(static_cast<unsigned char>(in[i]))) ++i;
  return static_cast<std::ptrdiff_t>(i);
}

// Upper bound of the path segments left in the input, to size the path once.
std::size_t segment_estimate(std::string_view in, std::ptrdiff_t from) {
  // Starts at 1 for the segment after the last slash. A backslash counts even where it doesn't
  // separate segments, which can only make the estimate too high.
  std::size_t count = 1;
  for (auto i = static_cast<std::size_t>(from); i < in.size(); ++i) {
    const char c = in[i];
    if (c == '?' || c == '#') break;
    if (c == '/' || c == '\\') ++count;
  }
  return count;
}

// Each turn of the loop handles one input position, and a turn at the end of the input lets a
// state finish its work. To hand the current byte to another state, a state steps p back, because
// ++p follows every turn. On an error `url` is left half filled; parse_url discards it.
const char* run_parser(std::string_view in, const Url* base, Url& url) {
  using Ptr = std::ptrdiff_t;
  // Positions are signed because stepping back from the first byte, or restarting, sets p to -1
  // for a moment.
  const Ptr n = static_cast<Ptr>(in.size());
  constexpr char kEof = '\0';  // only meaningful together with p >= n

  State state = State::SchemeStart;
  // Shared in turn by the scheme, the port digits, a file host and each path segment. A state must
  // empty it before moving on; the one exception is a drive letter found by FileHost, which Path
  // picks up.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;
  Ptr mark = 0;  // start of the current userinfo or host span in the authority

  auto remaining_starts_with = [&](Ptr p, char c) { return p + 1 < n && in[p + 1] == c; };

  for (Ptr p = 0;; ++p) {
    const bool eof = p >= n;
    const char c = eof ? kEof : in[p];
    switch (state) {
      case State::SchemeStart:
        if (!eof && is_alpha(c)) {
          buffer.push_back(lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(lower(c));
        } else if (!eof && c == ':') {
          url.scheme.swap(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // What looked like a scheme wasn't one, as in "a/b", so the input is read again from its
          // first byte. Without the clear, the letters collected so far would be put before the
          // first path segment.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return kErrNoBase;
        // A base with an opaque path has no segments to resolve against, so only a reference that
        // starts with "#" can be applied to it.
        if (base->opaque_path && (eof || c != '#')) return kErrOpaqueBase;
        if (base->opaque_path) {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.opaque = base->opaque;
          url.query = base->query;
          url.fragment.emplace();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (!eof && c == '/' && remaining_starts_with(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (!eof && c == '/') {
          state = State::Authority;
          mark = p + 1;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // `base` can't be null here: NoScheme returns an error without one, and
        // SpecialRelativeOrAuthority is entered only when there is one.
        url.scheme = base->scheme;
        special = is_special_scheme(url.scheme);
        if (!eof && (c == '/' || (special && c == '\\'))) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          // An empty reference keeps the base's path and query, "?" replaces the query, and "#"
          // only adds a fragment. Any other byte drops the query and the last segment: "c" against
          // "/a/b?q" gives "/a/c".
          if (!eof && c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (!eof && c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (!eof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && !eof && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (!eof && c == '/') {
          state = State::Authority;
          mark = p + 1;
        } else {
          // A single slash keeps the base's authority but not its path, which stays empty here:
          // "/x" is resolved from the root.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // For special schemes the two slashes are optional: if they are missing, p steps back and
        // the next state starts at the same byte. "http:a" without an http base therefore still
        // reads "a" as the host.
        state = State::SpecialAuthorityIgnoreSlashes;
        if (!eof && c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // Extra slashes and backslashes are skipped, and `mark` is set to the first byte after
        // them.
        if (eof || (c != '/' && c != '\\')) {
          state = State::Authority;
          mark = p;
          --p;
        }
        break;

      case State::Authority: {
        // The authority is read twice (userinfo here, then the host), so it is kept as a
        // span of the input instead of being copied into a buffer.
        p = plain_run(in, p, [special](unsigned char b) {
          return b != '@' && b != '/' && b != '?' && b != '#' && !(special && b == '\\');
        });
        const bool at_end = p >= n;
        if (!at_end && in[p] == '@') {
          // Another "@" shows that the previous one belonged to the credentials, so it is added to
          // them escaped. In "a@b@host" the username becomes "a%40b" and the host "host".
          if (at_sign_seen) (password_token_seen ? url.password : url.username).append("%40");
          at_sign_seen = true;
          for (Ptr i = mark; i < p; ++i) {
            const char b = in[i];
            // Only the first colon separates username from password. Later ones are data, and the
            // userinfo set encodes them as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, kUserinfo);
          }
          mark = p + 1;
        } else {
          if (at_sign_seen && p == mark) return kErrEmptyHost;
          p = mark - 1;
          state = State::Host;
        }
        break;
      }

      case State::Host: {
        // Scan to the end of the host: ":" outside brackets, or a delimiter.
        Ptr end = p;
        for (; end < n; ++end) {
          const char h = in[end];
          // Colons between brackets belong to an IPv6 address and must not start the port.
          if (h == '[') inside_brackets = true;
          if (h == ']') inside_brackets = false;
          if ((h == ':' && !inside_brackets) || h == '/' || h == '?' || h == '#' || (special && h == '\\')) {
            break;
          }
        }
        const std::string_view text =
            in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
        p = end;
        std::string host;
        if (p < n && in[p] == ':') {
          if (text.empty()) return kErrEmptyHost;
          if (const char* err = parse_host(text, special, host)) return err;
          url.host = std::move(host);
          state = State::Port;
        } else {
          --p;
          if (special && text.empty()) return kErrEmptyHost;
          if (const char* err = parse_host(text, special, host)) return err;
          url.host = std::move(host);
          state = State::PathStart;
        }
        break;
      }

      case State::Port:
        if (!eof && is_digit(c)) {
          buffer.push_back(c);
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing after each digit keeps a long number from overflowing: before the test the
              // value is at most 65535 * 10 + 9.
              if (port > 65535) return kErrPort;
            }
            if (static_cast<int>(port) == special_default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return kErrPort;
        }
        break;

      case State::File:
        url.scheme = "file";
        special = true;
        url.host.emplace();
        if (!eof && (c == '/' || c == '\\')) {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (!eof && c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (!eof && c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (!eof) {
            url.query.reset();
            // A reference that names a drive of its own, such as "C|/x", replaces the base's whole
            // path instead of being resolved inside it.
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (!eof && (c == '/' || c == '\\')) {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p))) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::PathStart;
          } else {
            std::string host;
            if (const char* err = parse_host(buffer, true, host)) return err;
            if (host == "localhost") host.clear();
            url.host = std::move(host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (eof || (c != '/' && c != '\\')) --p;
        } else if (!eof && c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (!eof && c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (!eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = !eof && (c == '/' || (special && c == '\\'));
          // A dot segment without a slash after it leaves an empty segment, which becomes the
          // trailing slash: "/a/b/.." ends as "/a/" and "/a/." also as "/a/".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              // Stores a leading "C|" as "C:", the only form that shorten_path and the file states
              // recognise in a stored path.
              buffer[1] = ':';
            }
            // Copied rather than moved, so that the buffer keeps its storage for the next segment.
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (!eof && c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (!eof && c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          // Runs only while the vector has no storage yet, so the input is scanned for slashes at
          // most when the first segment begins. A path taken over from the base skips it.
          if (url.path.empty() && url.path.capacity() == 0) url.path.reserve(segment_estimate(in, p));
          const Ptr end = plain_run(in, p, [special](unsigned char b) {
            // "?" and "#" are in the path set, so they end the run without being named; the
            // separators are not, so they must be.
            return !in_set(b, kPath) && b != '/' && !(special && b == '\\');
          });
          if (end == p) {
            append_encoded(buffer, c, kPath);
          } else {
            buffer.append(in.data() + p, static_cast<std::size_t>(end - p));
            // Points at the last byte copied, because the loop's ++p then moves to the first one
            // that was not.
            p = end - 1;
          }
        }
        break;

      case State::OpaquePath:
        if (!eof && c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (!eof && c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (!eof && c == ' ') {
          // A space right before "?" or "#" is encoded so that it survives serialization
          // round trips that would otherwise strip it.
          if (p + 1 < n && (in[p + 1] == '?' || in[p + 1] == '#')) {
            // Only the space next to the delimiter is escaped: "x:a  ?q" keeps the first of its
            // two spaces and turns the second into "%20".
            url.opaque.append("%20");
          } else {
            url.opaque.push_back(' ');
          }
        } else if (!eof) {
          const Ptr end = plain_run(
              in, p, [](unsigned char b) { return !in_set(b, kC0) && b != '?' && b != '#' && b != ' '; });
          if (end == p) {
            append_encoded(url.opaque, c, kC0);
          } else {
            url.opaque.append(in.data() + p, static_cast<std::size_t>(end - p));
            p = end - 1;
          }
        }
        break;

      case State::Query:
        if (!eof && c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (!eof) {
          const EncodeSet set = special ? kSpecialQuery : kQuery;  // both hold "#"
          // The query is set on every way into this state, so the dereference holds. The
          // reservation is a first guess; encoded bytes may take more, and then the string grows.
          if (url.query->empty()) url.query->reserve(static_cast<std::size_t>(n - p));
          const Ptr end = plain_run(in, p, [set](unsigned char b) { return !in_set(b, set); });
          if (end == p) {
            append_encoded(*url.query, c, set);
          } else {
            url.query->append(in.data() + p, static_cast<std::size_t>(end - p));
            p = end - 1;
          }
        }
        break;

      case State::Fragment:
        if (!eof) {
          const Ptr end = plain_run(in, p, [](unsigned char b) { return !in_set(b, kFragment); });
          if (end == p) {
            // As with the query, each transition into this state has set the fragment first. "#"
            // is not in the fragment set, so a further one is kept as text.
            append_encoded(*url.fragment, c, kFragment);
          } else {
            url.fragment->append(in.data() + p, static_cast<std::size_t>(end - p));
            p = end - 1;
          }
        }
        break;
    }
    if (p >= n) break;
  }
  return nullptr;
}

void append_port(std::string& out, std::uint16_t port) {
  // Room for the five digits of 65535; the length comes from `end`, as no NUL is written.
  char buf[6];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, port);
  (void)ec;
  out.push_back(':');
  out.append(buf, end);
}

void append_path(const Url& url, std::string& out) {
  if (url.opaque_path) {
    out.append(url.opaque);
    return;
  }
  // The slash goes before each segment, so one empty segment gives "/", "a" plus an empty one
  // gives "/a/", and no segments give nothing.
  for (const auto& segment : url.path) {
    out.push_back('/');
    out.append(segment);
  }
}

std::size_t href_size_hint(const Url& url) {
  // A size hint only: the 8 stands in for the separators and port, and a longer result just makes
  // the string grow.
  std::size_t size = url.scheme.size() + 8 + url.username.size() + url.password.size();
  if (url.host) size += url.host->size();
  if (url.opaque_path) {
    size += url.opaque.size();
  } else {
    for (const auto& s : url.path) size += s.size() + 1;
  }
  if (url.query) size += url.query->size() + 1;
  if (url.fragment) size += url.fragment->size() + 1;
  return size;
}

void serialize(const Url& url, bool with_fragment, std::string& out) {
  out.reserve(href_size_hint(url));
  out.append(url.scheme);
  out.push_back(':');
  if (url.host) {
    out.append("//");
    // A password without a username is still written, as ":secret@".
    if (!url.username.empty() || !url.password.empty()) {
      out.append(url.username);
      if (!url.password.empty()) {
        out.push_back(':');
        out.append(url.password);
      }
      out.push_back('@');
    }
    out.append(*url.host);
    if (url.port) append_port(out, *url.port);
  } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    // Keeps "//" at the start of the path from being read back as an authority.
    out.append("/.");
  }
  append_path(url, out);
  if (url.query) {
    out.push_back('?');
    out.append(*url.query);
  }
  if (with_fragment && url.fragment) {
    out.push_back('#');
    out.append(*url.fragment);
  }
}

}  // namespace

// ---- Url -----------------------------------------------------------------------------------

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

std::string Url::href() const {
  std::string out;
  serialize(*this, true, out);
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out;
  serialize(*this, false, out);
  return out;
}

std::string Url::pathname() const {
  std::string out;
  append_path(*this, out);
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL's origin is that of the URL inside it, when that is http(s).
    if (auto inner = parse_url_or_none(pathname());
        inner && (inner->scheme == "http" || inner->scheme == "https")) {
      // Goes one level deep at most, since the inner scheme is http or https and can't take the
      // blob branch again.
      return inner->origin();
    }
    return "null";
  }
  // "file" is excluded by name because it counts as special and has a host, if only an empty one.
  if (!host || !is_special() || scheme == "file") return "null";
  std::string out;
  out.reserve(scheme.size() + 3 + host->size() + 6);
  out.append(scheme);
  out.append("://");
  out.append(*host);
  if (port) append_port(out, *port);
  return out;
}

std::string Url::host_with_port() const {
  std::string out;
  if (!host) return out;
  out.append(*host);
  if (port) append_port(out, *port);
  return out;
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port) return port;
  const int known = special_default_port(scheme);
  // Filters out both markers, -1 for file and -2 for non-special schemes, before the cast would
  // turn them into large port numbers.
  if (known > 0) return static_cast<std::uint16_t>(known);
  return std::nullopt;
}

std::string Url::hostname_for_lookup() const {
  if (!host) return {};
  const std::string& h = *host;
  // IPv6 hosts are stored with brackets, which belong to URL syntax and not to the address:
  // "[::1]" gives "::1".
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

// ---- entry points --------------------------------------------------------------------------

UrlParseResult parse_url(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  // Declared outside the block because `input` becomes a view into it and is still read by
  // run_parser.
  std::string cleaned;
  if (std::any_of(input.begin(), input.end(), [](char c) { return is_tab_or_newline(c); })) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (!is_tab_or_newline(c)) cleaned.push_back(c);
    }
    input = cleaned;
  }

  UrlParseResult result;
  // Parses straight into the result's own Url. On failure that partly filled object is removed, so
  // a caller sees either a complete URL or an error.
  if (const char* err = run_parser(input, base, result.url.emplace())) {
    result.url.reset();
    result.error = err;
  }
  return result;
}

// Drops the reason for the failure. An empty result covers parse errors only: LibraryUnavailable
// from a host that needs libidn2 still passes through.
std::optional<Url> parse_url_or_none(std::string_view input, const Url* base) {
  return parse_url(input, base).url;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // An escape needs both hex digits, so "100%" and "%zz" are kept as they are. "+" is also left
    // alone here; parse_form_urlencoded handles it.
    if (c == '%' && i + 2 < n && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Validity is judged once everything is decoded, since one character may come from several
  // escapes: "%C3%A9" is valid only as a pair. A lone "%E9" ends up as U+FFFD.
  if (!is_valid_utf8(out)) return utf8_lossy(out);
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string scratch;
  auto decode = [&scratch](std::string_view piece) {
    scratch.assign(piece);
    // Must happen before decoding: "+" means a space, while "%2B" has to come out as a real plus
    // sign.
    std::replace(scratch.begin(), scratch.end(), '+', ' ');
    return percent_decode(scratch);
  };
  std::size_t start = 0;
  // Equality is allowed because a trailing "&" leaves start at the size. The empty piece found
  // there is skipped, as between "&&".
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const auto end = amp == std::string_view::npos ? query.size() : amp;
    const std::string_view sequence = query.substr(start, end - start);
    if (!sequence.empty()) {
      const auto eq = sequence.find('=');
      // Splits at the first "=" only: "a=b=c" gives "a" and "b=c", and a piece without "=" is a
      // name with an empty value. Repeated names are kept in input order.
      const std::string_view name = sequence.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
      out.emplace_back(decode(name), decode(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

bool starts_with_http_scheme(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

}  // namespace discovery
