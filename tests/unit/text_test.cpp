/*
 * Fixes the behaviour of the text helpers: percent-encoding, truncation, host extraction,
 * character classes, trimming and splitting, lower-casing, UTF-8 repair and simple string
 * building. Most tests are tables of input and expected output run through one function, so a new
 * case is usually one more row. Strings are UTF-8 bytes, often written as hex escapes; a literal
 * is split in two where the next letter would otherwise be read as part of the escape.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace discovery {
namespace {

TEST(UrlEncode, KeepsOnlyUnreservedBytes) {
  // Encoding works byte by byte with upper-case hex digits, so ü, stored as C3 BC, becomes %C3%BC.
  // The last row passes a length because a string built from the bare literal would end at its
  // zero byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b/ü", "a%20b%2F%C3%BC"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+&=?#%", "%2B%26%3D%3F%23%25"},
      {"", ""},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(url_encode(input), expected) << input;
}

TEST(TruncateText, CountsScalarValuesNotBytes) {
  const std::string long_text(701, 'a');
  const auto cut = truncate_text(long_text, 700);
  // The limit applies to the kept text and not to the total: 700 characters plus three dots make
  // 703. A text of exactly 700 characters comes back without dots.
  EXPECT_EQ(cut.size(), 703u);
  EXPECT_EQ(cut, std::string(700, 'a') + "...");
  EXPECT_EQ(truncate_text(std::string(700, 'a'), 700), std::string(700, 'a'));

  // In the first row a limit of 2 keeps three bytes, h and the two of é. The Japanese text has
  // three characters in nine bytes, so a limit of 3 leaves it whole and a limit of 2 keeps six
  // bytes. A limit of 0 still adds the dots unless the input is empty.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"h\xC3\xA9llo", 2, "h\xC3\xA9..."},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 2, "\xE6\x97\xA5\xE6\x9C\xAC..."},  // 日本語
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80..."},
      {"abc", 0, "..."},
      {"", 0, ""},
  };
  for (const auto& [input, max, expected] : cases) EXPECT_EQ(truncate_text(input, max), expected) << input;
}

TEST(SourceDomain, SerialisedHostOrUnknown) {
  // The host comes back in normalised form: lower case, without its port, IPv6 shortened, IPv4
  // numbers without leading zeros and international names in their xn-- form. Input that does not
  // parse as an absolute URL, or has no host as with mailto and file, gives "unknown".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://WWW.Example.COM:8080/path?q=1", "www.example.com"},
      {"http://[0:0::1]:80/", "[::1]"},
      {"http://192.168.000.1/", "192.168.0.1"},
      {"https://B\xC3\xBC" "cher.example/", "xn--bcher-kva.example"},
      {"  https://example.org  ", "example.org"},
      {"/relative/path", "unknown"},
      {"not a url", "unknown"},
      {"mailto:someone@example.org", "unknown"},
      {"file:///etc/passwd", "unknown"},
      {"https://exa mple.org/", "unknown"},
      {"", "unknown"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(source_domain(input), expected) << input;
  EXPECT_EQ(endpoint_host("https://searx.example.net/search"), "searx.example.net");
}

TEST(CharacterClasses, FollowUnicodeProperties) {
  for (const char32_t c : {U' ', U'\t', U'\n', U'\x0B', U'\r', U'\x85', U'\xA0', U'\x1680', U'\x2003', U'\x2028',
                           U'\x202F', U'\x3000'}) {
    EXPECT_TRUE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
  }
  // U+200B and U+FEFF are invisible but do not have the White_Space property, and neither does the
  // control character U+001F. 0x110000 lies past the last code point and must simply give false.
  for (const char32_t c : {U'a', U'\x200B', U'\xFEFF', U'\x1F', char32_t{0x110000}}) {
    EXPECT_FALSE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
  }
  // Every code point: white space is exactly Unicode's White_Space list.
  std::vector<char32_t> spaces;
  // Walks the code points upwards, so the collected list is sorted and can be compared directly
  // with the ordered list below.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_unicode_whitespace(c)) spaces.push_back(c);
  }
  EXPECT_EQ(spaces, (std::vector<char32_t>{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001,
                                           0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                           0x2028, 0x2029, 0x202F, 0x205F, 0x3000}));
  // Letters of any script, combining marks that are Alphabetic, and Nd/Nl/No numbers.
  for (const char32_t c : {U'a', U'Z', U'7', U'\xE9', U'\x436', U'\x4E2D', U'\x663', U'\x216B', U'\xBD', U'\xB2',
                           U'\x345'}) {
    EXPECT_TRUE(is_unicode_alphanumeric(c)) << static_cast<unsigned>(c);
  }
  // U+0301 is a combining mark without the Alphabetic property, unlike U+0345 above. The
  // underscore and hyphen are refused here although trim_non_word keeps them, so that function has
  // to allow for them itself. A lone surrogate and a value past the range give false.
  for (const char32_t c : {U'_', U'-', U' ', U'!', U'\x20AC', U'\x301', char32_t{0xD800}, char32_t{0x110000}}) {
    EXPECT_FALSE(is_unicode_alphanumeric(c)) << static_cast<unsigned>(c);
  }
}

TEST(Trim, UnicodeAndAsciiWhiteSpace) {
  // White space is recognised by whole characters, so the three bytes of U+3000 go together. An
  // invalid byte ends the trimming on its side, which is why the spaces next to each FF stay.
  const std::vector<std::pair<std::string, std::string>> unicode_cases = {
      {"\xE3\x80\x80 abc\xC2\xA0\n", "abc"},  // U+3000 ... NBSP
      {"\xC2\x85\x0B a b \xE2\x80\xA8", "a b"},
      {" \t ", ""},
      {"", ""},
      {"\xFF a \xFF", "\xFF a \xFF"},  // invalid bytes are not white space
  };
  for (const auto& [input, expected] : unicode_cases) EXPECT_EQ(trim(input), expected) << input;

  // The ASCII variant removes space, tab, line feed, carriage return and form feed. The no-break
  // space and the vertical tab, which trim removes, are kept here.
  const std::vector<std::pair<std::string, std::string>> ascii_cases = {
      {" \t\nabc\r\x0C", "abc"},
      {"\xC2\xA0" "abc", "\xC2\xA0" "abc"},
      {"\x0B" "abc", "\x0B" "abc"},  // vertical tab is not ASCII white space
  };
  for (const auto& [input, expected] : ascii_cases) EXPECT_EQ(trim_ascii(input), expected) << input;
}

TEST(Whitespace, SplitAndCollapse) {
  using Pieces = std::vector<std::string_view>;
  // A run of separators counts as one, and separators at either end give no empty piece. The
  // pieces are views; the arguments are literals, so the text outlives the call.
  EXPECT_EQ(split_whitespace("  a \n b\xE3\x80\x80" "c\xC2\xA0"), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(split_whitespace("one"), (Pieces{"one"}));
  EXPECT_TRUE(split_whitespace("").empty());
  EXPECT_TRUE(split_whitespace(" \xC2\xA0 ").empty());
  EXPECT_EQ(collapse_whitespace("  a \n b "), "a b");
  // The two em spaces between x and y become one plain space, and the leading no-break space
  // disappears.
  EXPECT_EQ(collapse_whitespace("\xC2\xA0x\xE2\x80\x83\xE2\x80\x83y"), "x y");
}

TEST(TrimNonWord, KeepsAlphanumericUnderscoreAndHyphen) {
  // Trimming happens at the ends alone: the quotation marks and the exclamation mark go, but the
  // comma and space inside "Hello, world" stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xC2\xAB" "Hello, world!\xC2\xBB", "Hello, world"},
      {"__init__", "__init__"},
      {"--x--", "--x--"},
      {"...", ""},
      {"(\xE6\x97\xA5\xE6\x9C\xAC)", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"\"r\xC3\xA9sum\xC3\xA9\".", "r\xC3\xA9sum\xC3\xA9"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_non_word(input), expected) << input;
}

TEST(LowerCase, AsciiAndFullUnicode) {
  // Lower-casing can change the length in bytes: İ grows from two to three, and the capital sharp
  // s shrinks from three to two. It also depends on position, since a Σ that ends a word becomes ς
  // and elsewhere σ.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello WORLD", "hello world"},
      {"\xC4\xB0", "i\xCC\x87"},                        // İ -> i + combining dot above
      {"\xE1\xBA\x9E", "\xC3\x9F"},                      // capital sharp s -> ß
      {"STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
      {"\xC3\x84pfel", "\xC3\xA4pfel"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(to_lower_unicode(input), expected) << input;
  // The ASCII variant leaves the two bytes of Ä as they are and changes B and C.
  EXPECT_EQ(to_lower_ascii("\xC3\x84" "BC-x"), "\xC3\x84" "bc-x");
  EXPECT_TRUE(equals_ignore_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
  EXPECT_TRUE(starts_with_ignore_ascii_case("MAGNET:?xt=1", "magnet:?"));
  // A text shorter than the prefix must give false without being read past its end.
  EXPECT_FALSE(starts_with_ignore_ascii_case("mag", "magnet:?"));
}

TEST(Utf8Lossy, OneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  // A cut-off sequence counts as one error as far as its bytes could still begin a character: F0
  // 90 80 before W gives one mark. After ED the next byte may go up to 9F, so in ED A0 80 the
  // sequence ends at once and each byte gets its own mark, three in all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"Hello \xF0\x90\x80World", "Hello " + r + "World"},  // truncated 4-byte sequence
      {"\xC0\xAF", r + r},                                  // C0 never starts a character
      {"\xE0\x80\xAF", r + r + r},                          // overlong: E0 then 80 is not allowed
      {"\xED\xA0\x80", r + r + r},                          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                  // above U+10FFFF
      {"\xE2\x82", r},                                      // cut off at the end
      {"\xE2\x82" "a", r + "a"},
      {"\xF1\x80\x80\xE1\x80\xC2", r + r + r},
      {"a\x80\x80" "b", "a" + r + r + "b"},
      {"\xFF\xFE", r + r},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(utf8_lossy(input), expected) << input;
    // Valid input passes through utf8_lossy unchanged and each invalid row is altered, so
    // comparing input with expected also gives the answer for is_valid_utf8.
    EXPECT_EQ(is_valid_utf8(input), input == expected) << input;
  }
}

TEST(Utf8, BoundariesAndLength) {
  const std::string text = "a\xC3\xBC\xF0\x9F\x98\x80";  // a, ü, 😀
  // The characters start at bytes 0, 1 and 3, and the text ends at 7. A cut at 2 falls inside ü
  // and moves back to 1, a cut at 6 falls inside the emoji and moves back to 3, and 100 is limited
  // to the length.
  const std::vector<std::pair<std::size_t, std::size_t>> cuts = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3},
                                                                 {6, 3}, {7, 7}, {100, 7}};
  for (const auto& [max, expected] : cuts) EXPECT_EQ(utf8_floor_boundary(text, max), expected) << max;
  EXPECT_EQ(utf8_length(text), 3u);
  EXPECT_EQ(utf8_length(""), 0u);
}

TEST(Strings, ReplaceAllAndJoin) {
  EXPECT_EQ(replace_all("a&amp;b&amp;", "&amp;", "&"), "a&b&");
  // Matches are taken from the left and do not overlap: the first two letters become b and the
  // remaining a has no partner.
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  // An empty search text could not move a scan forward, so the text comes back unchanged.
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  EXPECT_EQ(replace_all("abc", "z", "x"), "abc");
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({"solo"}, " | "), "solo");
  EXPECT_EQ(join({}, ","), "");
}

}  // namespace
}  // namespace discovery
