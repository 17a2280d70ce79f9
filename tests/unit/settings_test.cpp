/*
 * Checks how a single text value, either JSON itself or the path of a JSON file, becomes a
 * Settings object, and which error comes back when it cannot. The tests go through
 * Settings::from_value and then read the result by endpoint key, by plain field or through the
 * torrent_indexes map. A default-constructed Settings is the reference for whatever an override
 * must leave alone. Failures are judged by their message, which starts with the name of the
 * variable the value belongs to.
 */
#include "common/settings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string_view>

namespace discovery {
namespace {

TEST(Settings, InlineOverridesReplaceDefaults) {
  auto settings = Settings::from_value(
      R"({"bing": "http://127.0.0.1:8080/search", "direct_probe": "http://{label}.{tld}:8080",
          "torrent_indexes": {"yts": {"clearnet": ["http://127.0.0.1:9/yts"]}}})");
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->endpoint("bing"), "http://127.0.0.1:8080/search");
  EXPECT_EQ(settings->direct_probe, "http://{label}.{tld}:8080");
  // A key left out of the JSON keeps its built-in address. Comparing with a default Settings keeps
  // this true when that address changes.
  EXPECT_EQ(settings->endpoint("brave"), Settings{}.endpoint("brave"));
  // A list given in the JSON is set and one left out stays unset, as proxy does below, so an
  // absent list can be told apart from an empty one. The at() call throws, and so fails the test,
  // if the yts entry was not stored.
  ASSERT_TRUE(settings->torrent_indexes.at("yts").clearnet);
  EXPECT_EQ(*settings->torrent_indexes.at("yts").clearnet, std::vector<std::string>{"http://127.0.0.1:9/yts"});
  EXPECT_FALSE(settings->torrent_indexes.at("yts").proxy);
}

TEST(Settings, FileValueIsReadAsJson) {
  const std::string path = ::testing::TempDir() + "endpoints.json";
  // The stream is a temporary that is destroyed at the end of this statement. That flushes and
  // closes the file before from_value opens it.
  std::ofstream(path) << R"({"nyaa": "https://nyaa.example"})";
  auto settings = Settings::from_value(path);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->nyaa, "https://nyaa.example");
  std::remove(path.c_str());
}

TEST(Settings, BadValuesAreRejectedWithTheVariableNamed) {
  // The cases cover unknown keys at each level, wrong JSON types, schemes other than http and
  // https, a port above 65535, a URL without a host, a space in a host, JSON that is cut short or
  // not an object, and a path that cannot be read.
  const std::vector<std::string> bad = {
      R"({"bingo": "https://x.example"})",
      R"({"bing": 7})",
      R"({"bing": "ftp://x.example"})",
      R"({"bing": "http://x.example:99999/"})",
      R"({"nyaa": "https://?q=no-host"})",
      R"({"torrent_indexes": {"yts": {"clearnet": ["http://a b.example/"]}}})",
      R"({"bing": "https://x.example")",
      R"(["https://x.example"])",
      "/nonexistent/endpoints.json",
      R"({"torrent_indexes": {"nope": {"clearnet": []}}})",
      R"({"torrent_indexes": {"yts": {"mirrors": []}}})",
      R"({"torrent_indexes": {"yts": {"clearnet": "https://x.example"}}})",
      R"({"torrent_indexes": {"yts": {"clearnet": ["file:///etc/passwd"]}}})",
  };
  for (const auto& value : bad) {
    auto settings = Settings::from_value(value);
    ASSERT_FALSE(settings) << value;
    // The shared prefix is enough here, since each value fails for its own reason. Exact wordings
    // are compared in the tests below.
    EXPECT_TRUE(settings.error().message.starts_with("invalid KOVRA_DISCOVERY_ENDPOINTS: ")) << settings.error().message;
  }
}

// DE 95 is one two-byte character standing where a key's opening quote is expected. Reading fails
// after DE, so the quoted text would end in half a character; one U+FFFD in its place keeps the
// message valid UTF-8.
TEST(Settings, AReadingErrorQuotesWholeCharactersOnly) {
  // The JSON reader stops at the first byte of a two-byte character and quotes what it
  // read; the message, printed as text, shows the cut character as U+FFFD.
  auto settings = Settings::from_value("{\xde\x95ingo\": \"https://x.example\"}");
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message,
            "invalid KOVRA_DISCOVERY_ENDPOINTS: parse error at line 1, column 2: syntax error while parsing object "
            "key - invalid literal; last read: '{\ufffd'; expected string literal");
}

// Every address an engine declares is a key of the variable, replacing that address alone.
TEST(Settings, EveryEngineKeyReplacesItsOwnAddressOnly) {
  const Settings defaults;
  ASSERT_FALSE(web_endpoint_defaults().empty());
  std::set<std::string_view> keys;
  for (const EndpointDefault& entry : web_endpoint_defaults()) {
    // insert reports false in second when the key is already in the set, which catches a key
    // declared twice.
    EXPECT_TRUE(keys.insert(entry.key).second) << "two engines declare '" << entry.key << "'";
    EXPECT_EQ(defaults.endpoint(entry.key), entry.address);
    EXPECT_TRUE(entry.address.starts_with("https://") || entry.address.starts_with("http://")) << entry.address;

    const std::string replacement = "http://127.0.0.1:9/" + std::string(entry.key);
    auto settings = Settings::from_value(R"({")" + std::string(entry.key) + R"(": ")" + replacement + R"("})");
    ASSERT_TRUE(settings) << settings.error().message;
    // With one key overridden, the whole table is compared again: the entry itself must show the
    // replacement and the others their defaults.
    for (const EndpointDefault& other : web_endpoint_defaults()) {
      EXPECT_EQ(settings->endpoint(other.key), other.key == entry.key ? replacement : defaults.endpoint(other.key))
          << entry.key << " / " << other.key;
    }
  }
  EXPECT_EQ(defaults.web_endpoints.size(), keys.size());  // nothing but the engines' keys
}

// Members are checked in key order, engine keys and the others alike, so the first bad
// key in that order is the one named.
TEST(Settings, TheFirstBadKeyInKeyOrderIsNamed) {
  struct Case {
    const char* value;
    const char* message;
  };
  // The order is that of the sorted keys, not of the text or of the kind of mistake. 'ahmia' is
  // named although 'bing' is written first, and the mistyped 'bing' comes before the unknown
  // 'zzz', while the unknown 'aaa' comes before 'bing'.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"bing": "ftp://x", "ahmia": 7})", "value of 'ahmia' must be a string"},
           {R"({"zzz": "http://a", "bing": 7})", "value of 'bing' must be a string"},
           {R"({"aaa": "http://x", "bing": 7})", "unknown key 'aaa'"},
           {R"({"nyaa": 7, "duckduckgo_html": "gopher://x"})",
            "'duckduckgo_html' must be an http or https URL, got 'gopher://x'"},
           {R"({"torrent_indexes": 1, "ahmia_onion": 3})", "value of 'ahmia_onion' must be a string"},
       }) {
    auto settings = Settings::from_value(c.value);
    ASSERT_FALSE(settings) << c.value;
    EXPECT_EQ(settings.error().message, std::string("invalid KOVRA_DISCOVERY_ENDPOINTS: ") + c.message);
  }
}

}  // namespace
}  // namespace discovery
