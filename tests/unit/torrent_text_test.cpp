// The torrent text helpers: tables of page-text shapes the providers meet.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "magnet/magnet_text.hpp"
#include "torrent/text_helpers.hpp"

namespace discovery {
namespace {

using OptU32 = std::optional<std::uint32_t>;
using OptU64 = std::optional<std::uint64_t>;
using OptText = std::optional<std::string>;

// White space, Unicode blanks included, is trimmed and "&amp;" becomes "&". Each kind of quote is
// taken off in one go: once the double quotes have had their turn, those uncovered by removing
// apostrophes stay, as in the fourth case.
TEST(TorrentText, NormalizeMagnet) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"  \"magnet:?xt=urn:btih:AB&amp;dn=x\"  ", "magnet:?xt=urn:btih:AB&dn=x"},
      {"'magnet:?a'", "magnet:?a"},
      // Quotes come off before apostrophes, so an apostrophe inside double quotes goes too.
      {"\"'magnet:?a'\"", "magnet:?a"},
      {"'\"magnet:?a\"'", "\"magnet:?a\""},
      {"\u00a0magnet:?a\u2003", "magnet:?a"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_magnet(c.input), c.expected) << c.input;
  // The test wants "magnet:?" at the very first byte and does not trim, so raw page text has to go
  // through normalize_magnet first.
  EXPECT_TRUE(is_magnet_link("magnet:?"));
  EXPECT_FALSE(is_magnet_link("magnet:"));
  EXPECT_FALSE(is_magnet_link(" magnet:?x"));
}

TEST(TorrentText, CompactAndHost) {
  EXPECT_EQ(compact_text("\t a\n\nb  c \r\n"), "a b c");
  EXPECT_EQ(compact_text("   "), "");
  // The port stays part of the host. A scheme written twice is removed twice, and a text without a
  // scheme is read up to the first slash.
  struct Case {
    std::string url, host;
  } hosts[] = {
      {"https://mirror.example:8080/search/x", "mirror.example:8080"},
      {"http://a.example", "a.example"},
      {"https://https://b.example/x", "b.example"},
      {"https://http://c.example/", "c.example"},
      {"mirror.example/path", "mirror.example"},
  };
  for (const auto& c : hosts) EXPECT_EQ(extract_host(c.url), c.host) << c.url;
}

// The text is split at white space and the first fitting token or pair wins. Leading commas and
// semicolons are dropped, but a single token must itself end in the unit, so "1.4GB," gives
// nothing while the pair "1.2 TB;" passes. The parts of a pair are joined by a plain space even if
// a no-break space stood between them.
TEST(TorrentText, ExtractSize) {
  struct Case {
    std::string text;
    OptText size;
  } cases[] = {
      {"Ubuntu 24.04 desktop 1.2GB 37 5", "1.2GB"},
      {"size ,1.4GB seeds", "1.4GB"},
      {"size 1.4GB, seeds", std::nullopt},  // the ending test sees the comma
      {"700mb;", std::nullopt},
      {";700Mb", "700Mb"},
      {"b kb", "kb"},
      {"no size here", std::nullopt},
      {"264-NTb 4.09 GB", "264-NTb"},  // a single token ending in a unit comes first
      // A number token and a unit token make one size, as nearly every index writes it.
      {"size 1.4 GB seeds", "1.4 GB"},
      {"9.6 GB", "9.6 GB"},
      {"1,5 GiB", "1,5 GiB"},
      {"Uploaded 12-18\u00a02016, Size 456.3\u00a0MiB, ULed by x", "456.3 MiB"},
      {"700 MiB", "700 MiB"},
      {"1.2 TB;", "1.2 TB"},
      {",442.8 mb", "442.8 mb"},
      {"2016 Size", std::nullopt},   // no unit after the number
      {"1.2.3 GB", "GB"},            // not a number: the unit token alone, as before
      {"5 GiBs", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_size(c.text), c.size) << c.text;
}

TEST(TorrentText, WholeSizeAndCounts) {
  struct SizeCase {
    std::string text;
    // Here the whole text has to be one number with a unit, so words before it, a second number
    // after it or a bare unit give nothing. That makes it stricter than extract_size, which
    // accepts "GB" and release names such as "264-NTb".
    OptText size;
  } sizes[] = {
      {"9.6 GB", "9.6 GB"},       {" 458.4\u00a0MB ", "458.4 MB"}, {"5.7GB", "5.7GB"},
      {"700MiB", "700MiB"},       {"1,5 gib", "1,5 gib"},          {"Size 5.7 GB", std::nullopt},
      {"5.7 GB 84", std::nullopt}, {"GB", std::nullopt},           {"1.4GB,", std::nullopt},
      {"H.264-NTb", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : sizes) EXPECT_EQ(whole_size(c.text), c.size) << c.text;

  struct CountCase {
    std::string text;
    OptU32 count;
  } counts[] = {
      {"84", 84u},       {" 5,938 ", 5938u},       {"1,234,567", 1234567u}, {"0", 0u},
      {"4294967295", 4294967295u},                 {"4294967296", std::nullopt},
      {"1,2345", std::nullopt},                    {"12,34", std::nullopt}, {"1234,567", std::nullopt},
      {",123", std::nullopt}, {"12,", std::nullopt}, {"-", std::nullopt},    {"12a", std::nullopt},
      {"7215 KB/Sec", std::nullopt},               {"S03E06", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : counts) EXPECT_EQ(parse_count(c.text), c.count) << c.text;
}

// Slashes at the end of the base and at the start of the href are reduced to one, so "/torrent/1"
// stays below "/tpb" and "//view/2" is not read as a host. This differs from standard URL
// resolution on purpose of the cases listed. Hrefs with http or magnet in front pass unchanged.
TEST(TorrentText, ResolveHref) {
  struct Case {
    std::string base, href, expected;
  } cases[] = {
      {"https://proxy.example/tpb/", "/torrent/1", "https://proxy.example/tpb/torrent/1"},
      {"https://m.example//", "//view/2", "https://m.example/view/2"},
      {"https://m.example", "view/3", "https://m.example/view/3"},
      {"https://m.example", "magnet:?xt=urn:btih:A", "magnet:?xt=urn:btih:A"},
      {"https://m.example", "http://other.example/x", "http://other.example/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_href(c.base, c.href), c.expected) << c.href;
}

// Every run of digits is a piece, so "24.04" gives 24 and 4. Runs that do not fit 32 bits are
// skipped: "4294967295 4294967296 8" gives 4294967295 and then 8.
TEST(TorrentText, Numbers) {
  struct Case {
    std::string text;
    OptU32 first, second;
  } cases[] = {
      {"S01E02 99999999999 12", 1u, 2u},
      {"abc", std::nullopt, std::nullopt},
      {"99999999999 7", 7u, std::nullopt},
      {"Seeds 12 Leech 3", 12u, 3u},
      {"Ubuntu 24.04 desktop 1.2GB 37 5", 24u, 4u},
      {"4294967295 4294967296 8", 4294967295u, 8u},
      {"5 5", 5u, 5u},
      {"only 9", 9u, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_number(c.text), c.first) << c.text;
    EXPECT_EQ(extract_second_number(c.text, extract_number(c.text)), c.second) << c.text;
  }
  // Without a first number there is no place to count from, so the result is empty although the
  // text holds two numbers.
  EXPECT_EQ(extract_second_number("Seeds 12 Leech 3", std::nullopt), std::nullopt);
  // The second argument picks the piece to count from, wherever it is.
  EXPECT_EQ(extract_second_number("1 2 3 4", 3u), OptU32(4u));
  EXPECT_EQ(extract_second_number("1 2 3 4", 9u), std::nullopt);
}

TEST(TorrentText, MagnetsFromText) {
  using Links = std::vector<std::string>;
  // The closing double quote of the attribute ends the link, and "&amp;" is decoded on the way
  // out.
  const std::string in_attribute = R"(<a data-x="magnet:?xt=urn:btih:AA&amp;dn=one">x</a>)";
  EXPECT_EQ(extract_magnets_from_text(in_attribute, 5), Links{"magnet:?xt=urn:btih:AA&dn=one"});

  // A repeated link is dropped and the rest keep the order of the text.
  EXPECT_EQ(extract_magnets_from_text("magnet:?a magnet:?a\tmagnet:?b", 5), (Links{"magnet:?a", "magnet:?b"}));
  EXPECT_EQ(extract_magnets_from_text("magnet:?1 magnet:?2 magnet:?3 magnet:?4 magnet:?5", 3),
            (Links{"magnet:?1", "magnet:?2", "magnet:?3"}));
  // A maximum of 0 still takes the first link.
  EXPECT_EQ(extract_magnets_from_text("magnet:?1 magnet:?2", 0), Links{"magnet:?1"});
  // Unicode white space ends a token; so do '<', '>' and an apostrophe.
  EXPECT_EQ(extract_magnets_from_text("magnet:?x\u00a0tail <magnet:?y>'magnet:?z'", 5),
            (Links{"magnet:?x", "magnet:?y", "magnet:?z"}));
  // The bare marker is a link; a marker followed by nothing else still counts.
  EXPECT_EQ(extract_magnets_from_text("see magnet:?", 5), Links{"magnet:?"});
  EXPECT_TRUE(extract_magnets_from_text("no links at all", 5).empty());
}

// One query token of at least 3 bytes found in the title or the row is enough, in either letter
// case: "ISO" alone carries "Ubuntu ISO". Shorter tokens are ignored, and a query left with none,
// such as "24 04", matches every row.
TEST(TorrentText, RowMatchesQuery) {
  struct Case {
    std::string title, row, query;
    bool expected;
  } cases[] = {
      {"anything", "at all", "a b", true},
      {"Debian", "row with ISO inside", "Ubuntu ISO", true},
      {"Debian 12", "netinst", "Ubuntu ISO", false},
      {"UBUNTU", "", "ubuntu", true},
      {"x", "ubuntu-24.04", "Ubuntu/24.04", true},  // tokens split at non-alphanumerics
      {"x", "24", "24 04", true},                   // no token of 3 bytes
      {"", "", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(torrent_row_matches_query(c.title, c.row, c.query), c.expected) << c.query << " / " << c.row;
  }
}

// GB and GiB alike count in powers of 1024, a comma may stand for the decimal point, and a bare
// number is taken as bytes. 0.3 KB is 307.2 and gives 307. 99999999999 TB is about 1.1e23, beyond
// 64 bits, and is held at the maximum.
TEST(TorrentText, ParseSizeBytes) {
  struct Case {
    std::string text;
    OptU64 bytes;
  } cases[] = {
      {"1.5 GB", 1610612736u},
      {"700MiB", 734003200u},
      {"1,5 gb", 1610612736u},
      {"512", 512u},
      {"  2 kib ", 2048u},
      {"1 TB", 1099511627776u},
      {"512 B", std::nullopt},
      {"1.2.3 GB", std::nullopt},
      {"N/A", std::nullopt},
      {"", std::nullopt},
      {"GB", std::nullopt},
      {"0.3 KB", 307u},  // truncated toward zero
      {"99999999999 TB", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_size_bytes(c.text), c.bytes) << c.text;
}

// The marker is found in either letter case, but the hash is returned as written, so whoever
// compares hashes has to level the case. It runs up to the next "&" and is trimmed, and an empty
// one counts as missing.
TEST(TorrentText, InfoHash) {
  struct Case {
    std::string magnet;
    OptText hash;
  } cases[] = {
      {"magnet:?XT=URN:BTIH:ABC&dn=x", "ABC"},
      {"magnet:?dn=x&xt=urn:btih:deadBEEF", "deadBEEF"},
      {"magnet:?dn=x", std::nullopt},
      {"magnet:?xt=urn:btih:&dn=x", std::nullopt},
      {"magnet:?xt=urn:btih: 12 &x", "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_info_hash(c.magnet), c.hash) << c.magnet;
}

}  // namespace
}  // namespace discovery
