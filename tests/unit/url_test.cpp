// URL parser: the web-platform-tests conformance data, plus tables for the helpers and the
// failure texts that reach users.
#include "common/url.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fixture.hpp"

namespace discovery {
namespace {

using nlohmann::json;

// The conformance data is third-party and stays in ../shared. An absent or malformed
// file gives no cases; ConformanceData.IsPresentAndParses tells the two apart.
constexpr std::string_view kConformanceDir = "testdata/whatwg-url/";
constexpr const char* kConformanceFiles[] = {"urltestdata.json", "toascii.json", "percent-encoding.json"};

json load_fixture(const std::string& name) {
  const auto text = testing::read_shared(std::string(kConformanceDir) + name);
  if (!text) return json::array();
  try {
    return json::parse(*text);
  } catch (const std::exception&) {
    return json::array();
  }
}

// Cases are indexed by position among the objects of a fixture (comment strings skipped).
std::vector<json> fixture_cases(const std::string& name) {
  std::vector<json> cases;
  for (auto& entry : load_fixture(name)) {
    if (entry.is_object()) cases.push_back(entry);
  }
  return cases;
}

const std::vector<json>& url_cases() {
  static const std::vector<json> cases = fixture_cases("urltestdata.json");
  return cases;
}

const std::vector<json>& toascii_cases() {
  static const std::vector<json> cases = fixture_cases("toascii.json");
  return cases;
}

std::string text_of(const json& value) {
  return value.is_string() ? value.get<std::string>() : "";
}

bool has_non_ascii(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// A case hinges on IDNA when the host that a special URL parses contains non-ASCII text
// after percent-decoding: only then does domain-to-ASCII do more than lower-casing.
bool hinges_on_idna(const json& test_case) {
  std::string input = test_case["input"];
  const std::string base = text_of(test_case.value("base", json()));
  // Trim as the parser does (C0 controls and space) and drop tabs/newlines.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.erase(0, 1);
  std::erase_if(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });

  std::string scheme;
  std::string rest = input;
  const auto colon = input.find(':');
  const bool has_scheme =
      colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(input[0])) &&
      std::all_of(input.begin(), input.begin() + static_cast<long>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  bool has_authority = false;
  if (has_scheme) {
    for (std::size_t i = 0; i < colon; ++i) scheme.push_back(static_cast<char>(std::tolower(input[i])));
    rest = input.substr(colon + 1);
    const bool same_as_base = base.rfind(scheme + ":", 0) == 0;
    // A special scheme without a same-scheme base always reads an authority.
    has_authority =
        is_special_scheme(scheme) && (!same_as_base || rest.starts_with("//") || rest.starts_with("\\\\") ||
                                      rest.starts_with("/\\") || rest.starts_with("\\/"));
  } else {
    const auto base_colon = base.find(':');
    scheme = base_colon == std::string::npos ? "" : base.substr(0, base_colon);
    has_authority =
        rest.size() >= 2 && (rest[0] == '/' || rest[0] == '\\') && (rest[1] == '/' || rest[1] == '\\');
  }
  if (!has_authority || !is_special_scheme(scheme)) return false;
  const auto first = rest.find_first_not_of("/\\");
  if (first == std::string::npos) return false;
  std::string authority = rest.substr(first, rest.find_first_of("/\\?#", first) - first);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return has_non_ascii(percent_decode(authority));
}

// Cases that hinge on IDNA and that libidn2 (IDNA2008 lookup rules on top of UTS #46, older
// Unicode tables) decides differently from the URL Standard's UTS #46 settings. Listed by
// input so that a regression elsewhere, or a newly passing case, shows up.
const std::set<std::string>& known_idna_deviations() {
  static const std::set<std::string> inputs = {
      // U+2603 SNOWMAN: a symbol, valid under UTS #46 but disallowed by IDNA2008.
      "ftp://%e2%98%83",
      "https://%e2%98%83",
  };
  return inputs;
}

const std::set<std::string>& known_toascii_deviations() {
  static const std::set<std::string> inputs = {
      // Symbols that IDNA2008 disallows (dagger, hyphenation point, heart).
      "a\u2020--",
      "-\u2020",
      "x01234567890123456789012345678901234567890123456789012345678901\u2020",
      "www.lookout\u2027net",
      "\u2665.net",
      // Characters whose UTS #46 status changed after libidn2's tables: ignored
      // (U+180E, U+206B) or mapped (U+04C0, U+2F868, U+2183) in current Unicode.
      "look\u180Eout.net",
      "look\u206Bout.net",
      "\u04C0.com",
      "\U0002F868.com",
      "\u2183.com",
      // Capital sharp s: libidn2 maps it to "ss", current UTS #46 to U+00DF.
      "\u1E9E.com",
      "\u1E9E.foo.com",
  };
  return inputs;
}

std::string describe_case(const json& test_case) {
  std::ostringstream out;
  out << "input " << test_case["input"].dump();
  if (test_case.contains("base") && !test_case["base"].is_null()) {
    out << " base " << test_case["base"].dump();
  }
  return out.str();
}

// Compares one parse against the expected members; returns the mismatches as text.
std::vector<std::string> mismatches(const json& test_case) {
  std::vector<std::string> out;
  std::optional<Url> base;
  if (test_case.contains("base") && !test_case["base"].is_null()) {
    base = parse_url_or_none(test_case["base"].get<std::string>());
    if (!base) {
      out.push_back("base did not parse");
      return out;
    }
  }
  const UrlParseResult result = parse_url(test_case["input"].get<std::string>(), base ? &*base : nullptr);
  if (test_case.value("failure", false)) {
    if (result.url) out.push_back("expected failure, parsed as " + result.url->href());
    return out;
  }
  if (!result.url) {
    out.push_back("expected " + test_case["href"].dump() + ", failed with \"" + result.error + "\"");
    return out;
  }
  const Url& url = *result.url;
  const std::string host = url.host.value_or("");
  const std::string port = url.port ? std::to_string(*url.port) : "";
  const std::string search = url.query && !url.query->empty() ? "?" + *url.query : "";
  const std::string hash = url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
  const std::pair<const char*, std::string> actual[] = {
      {"href", url.href()},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"host", url.host_with_port()},
      {"hostname", host},
      {"port", port},
      {"pathname", url.pathname()},
      {"search", search},
      {"hash", hash},
      {"origin", url.origin()},
  };
  for (const auto& [name, value] : actual) {
    if (!test_case.contains(name)) continue;
    const std::string expected = test_case[name];
    if (value != expected) {
      out.push_back(std::string(name) + ": expected " + json(expected).dump() + ", actual " +
                    json(value).dump());
    }
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

class UrlTestData : public ::testing::TestWithParam<std::size_t> {};

TEST_P(UrlTestData, MatchesExpectedParse) {
  const json& test_case = url_cases().at(GetParam());
  const auto problems = mismatches(test_case);
  const std::string input = test_case["input"];
  if (hinges_on_idna(test_case) && known_idna_deviations().contains(input)) {
    EXPECT_FALSE(problems.empty()) << describe_case(test_case)
                                   << " now passes: remove it from the known IDNA deviations";
    return;
  }
  EXPECT_TRUE(problems.empty()) << describe_case(test_case) << (hinges_on_idna(test_case) ? " (IDNA)" : "")
                                << join_lines(problems);
}

std::vector<std::size_t> indices(std::size_t count) {
  std::vector<std::size_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = i;
  return out;
}

INSTANTIATE_TEST_SUITE_P(Whatwg, UrlTestData, ::testing::ValuesIn(indices(url_cases().size())),
                         [](const auto& info) { return "case_" + std::to_string(info.param); });

// Without ../shared (a fresh clone) the two conformance suites have no cases.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UrlTestData);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ToAsciiData);

TEST(ConformanceData, IsPresentAndParses) {
  for (const char* name : kConformanceFiles) {
    DISCOVERY_READ_SHARED_OR_SKIP(text, std::string(kConformanceDir) + name);
    // Present but unreadable as cases would otherwise run nothing and pass silently.
    EXPECT_TRUE(json::accept(text)) << name;
    EXPECT_FALSE(fixture_cases(name).empty()) << name;
  }
}

// toascii.json, run the way browsers' tests do: as the host of an https URL.
class ToAsciiData : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ToAsciiData, MatchesExpectedHost) {
  const json& test_case = toascii_cases().at(GetParam());
  const std::string input = test_case["input"];
  const auto result = parse_url("https://" + input + "/x");
  std::string problem;
  if (test_case["output"].is_null()) {
    if (result.url) problem = "expected failure, got host " + json(result.url->host.value_or("")).dump();
  } else {
    const std::string expected = test_case["output"];
    if (!result.url) {
      problem = "expected " + json(expected).dump() + ", failed with \"" + result.error + "\"";
    } else if (result.url->host.value_or("") != expected || result.url->pathname() != "/x") {
      problem = "expected " + json(expected).dump() + ", actual " + json(result.url->href()).dump();
    }
  }
  if (known_toascii_deviations().contains(input)) {
    EXPECT_FALSE(problem.empty()) << "input " << json(input).dump()
                                  << " now passes: remove it from the known toascii deviations";
    return;
  }
  EXPECT_TRUE(problem.empty()) << "input " << json(input).dump() << ": " << problem;
}

INSTANTIATE_TEST_SUITE_P(Whatwg, ToAsciiData, ::testing::ValuesIn(indices(toascii_cases().size())),
                         [](const auto& info) { return "case_" + std::to_string(info.param); });

TEST(UrlPercentEncoding, Utf8QueryAndFragment) {
  DISCOVERY_READ_SHARED_OR_SKIP(data, std::string(kConformanceDir) + "percent-encoding.json");
  for (const auto& test_case : json::parse(data)) {
    if (!test_case.is_object()) continue;
    const std::string input = test_case["input"];
    const std::string expected = test_case["output"]["utf-8"];
    const auto url = parse_url_or_none("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url) << json(input).dump();
    EXPECT_EQ(url->query.value_or(""), expected) << json(input).dump();
    EXPECT_EQ(url->fragment.value_or(""), expected) << json(input).dump();
  }
}

// ---- failure texts -------------------------------------------------------------------------

TEST(UrlParseErrors, DescribeTheFault) {
  const struct {
    const char* input;
    const char* base;
    const char* error;
  } cases[] = {
      {"http://", nullptr, "empty host"},
      {"http://user@/x", nullptr, "empty host"},
      {"http://:80/", nullptr, "empty host"},
      {"http://\xE2\x80\x8D.example/", nullptr, "invalid international domain name"},
      {"http://\xEF\xBF\xBD.com/", nullptr, "invalid international domain name"},
      {"http://example.com:65536/", nullptr, "invalid port number"},
      {"http://example.com:8a/", nullptr, "invalid port number"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://exa mple.com/", nullptr, "invalid domain character"},
      {"http://ex%25ample.com/", nullptr, "invalid domain character"},
      {"sc://a<b/", nullptr, "invalid domain character"},
      // A NUL ends no label early, however the host is spelled: no address is made of
      // what comes before it.
      {"http://0x.0x%00\xC3\xA9/", nullptr, "invalid domain character"},
      {"https://h%00\xC3\xA9.example/", nullptr, "invalid domain character"},
      {"/relative/path", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"x", "mailto:someone@example.com", "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    if (c.base != nullptr) base = parse_url_or_none(c.base);
    const auto result = parse_url(c.input, base ? &*base : nullptr);
    EXPECT_FALSE(result.url) << c.input;
    EXPECT_EQ(result.error, c.error) << c.input;
  }
}

TEST(UrlParseErrors, SuccessLeavesNoErrorAndOrNoneAgrees) {
  const auto ok = parse_url("https://example.com/");
  ASSERT_TRUE(ok.url);
  EXPECT_TRUE(ok.error.empty());
  EXPECT_TRUE(parse_url_or_none("https://example.com/"));
  EXPECT_FALSE(parse_url_or_none("https://exa mple.com/"));
}

// ---- Url accessors -------------------------------------------------------------------------

TEST(UrlAccessors, ReportHostPortAndOrigin) {
  const struct {
    const char* input;
    const char* without_fragment;
    const char* origin;
    const char* host_with_port;
    int port_or_default;  // -1: none
    const char* lookup;
  } cases[] = {
      {"https://Example.COM/a?b#c", "https://example.com/a?b", "https://example.com", "example.com", 443,
       "example.com"},
      {"http://example.com:8080/#x", "http://example.com:8080/", "http://example.com:8080",
       "example.com:8080", 8080, "example.com"},
      {"http://example.com:80/", "http://example.com/", "http://example.com", "example.com", 80,
       "example.com"},
      {"ws://h/", "ws://h/", "ws://h", "h", 80, "h"},
      {"wss://h/", "wss://h/", "wss://h", "h", 443, "h"},
      {"ftp://h/f", "ftp://h/f", "ftp://h", "h", 21, "h"},
      {"http://[0:0::1]:81/", "http://[::1]:81/", "http://[::1]:81", "[::1]:81", 81, "::1"},
      {"file:///etc/hosts", "file:///etc/hosts", "null", "", -1, ""},
      {"sc://opaque.host:9/p", "sc://opaque.host:9/p", "null", "opaque.host:9", 9, "opaque.host"},
      {"mailto:a@b#frag", "mailto:a@b", "null", "", -1, ""},
      {"blob:https://a.example:8443/uuid", "blob:https://a.example:8443/uuid", "https://a.example:8443", "",
       -1, ""},
  };
  for (const auto& c : cases) {
    const auto url = parse_url_or_none(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href_without_fragment(), c.without_fragment) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
    EXPECT_EQ(url->host_with_port(), c.host_with_port) << c.input;
    const auto port = url->port_or_known_default();
    EXPECT_EQ(port ? static_cast<int>(*port) : -1, c.port_or_default) << c.input;
    EXPECT_EQ(url->hostname_for_lookup(), c.lookup) << c.input;
  }
}

TEST(UrlAccessors, DefaultPortIsDroppedAndHrefRoundTrips) {
  const auto url = parse_url_or_none("HTTPS://user:pa%20ss@EXAMPLE.com:443/a/./b/../c?q=1 2#f g");
  ASSERT_TRUE(url);
  EXPECT_FALSE(url->port);
  EXPECT_EQ(url->href(), "https://user:pa%20ss@example.com/a/c?q=1%202#f%20g");
  const auto again = parse_url_or_none(url->href());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->href(), url->href());
}

// ---- percent_decode and parse_form_urlencoded ----------------------------------------------

TEST(PercentDecode, DecodesValidTripletsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%41%4a%4A", "AJJ"},
      {"%zz%", "%zz%"},
      {"%2", "%2"},
      {"%%41", "%A"},
      {"100%", "100%"},
      {"%E2%80%A0", "\xE2\x80\xA0"},
      // Text, never stray bytes: one U+FFFD for each maximal ill-formed sequence.
      {"%FF", "\xEF\xBF\xBD"},
      {"a%E2%80b%C3%A9", "a\xEF\xBF\xBD" "b\xC3\xA9"},
      {"a+b", "a+b"},   // "+" is only a space in form data
      {std::string("%00x", 4), std::string("\0x", 2)},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode(input), expected) << input;
}

TEST(FormUrlencoded, SplitsDecodesAndKeepsOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::pair<std::string, Pairs> cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"q=hello+world%21&q=again", {{"q", "hello world!"}, {"q", "again"}}},
      {"&&a&=x&b=", {{"a", ""}, {"", "x"}, {"b", ""}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"%2B=%2b+", {{"+", "+ "}}},
      {"n%3Dx=%26", {{"n=x", "&"}}},
      {"bad=%FF%zz", {{"bad", "\xEF\xBF\xBD%zz"}}},  // invalid UTF-8 becomes U+FFFD
      {"t=%E2%80%A0", {{"t", "\xE2\x80\xA0"}}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(parse_form_urlencoded(input), expected) << input;
}

}  // namespace
}  // namespace discovery
