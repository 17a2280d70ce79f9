#include "common/settings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace discovery {
namespace {

TEST(Settings, InlineOverridesReplaceDefaults) {
  auto settings = Settings::from_value(
      R"({"bing": "http://127.0.0.1:8080/search", "direct_probe": "http://{label}.{tld}:8080",
          "torrent_indexes": {"yts": {"clearnet": ["http://127.0.0.1:9/yts"]}}})");
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->bing, "http://127.0.0.1:8080/search");
  EXPECT_EQ(settings->direct_probe, "http://{label}.{tld}:8080");
  EXPECT_EQ(settings->brave, Settings{}.brave);
  ASSERT_TRUE(settings->torrent_indexes.at("yts").clearnet);
  EXPECT_EQ(*settings->torrent_indexes.at("yts").clearnet, std::vector<std::string>{"http://127.0.0.1:9/yts"});
  EXPECT_FALSE(settings->torrent_indexes.at("yts").proxy);
}

TEST(Settings, FileValueIsReadAsJson) {
  const std::string path = ::testing::TempDir() + "endpoints.json";
  std::ofstream(path) << R"({"nyaa": "https://nyaa.example"})";
  auto settings = Settings::from_value(path);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->nyaa, "https://nyaa.example");
  std::remove(path.c_str());
}

TEST(Settings, BadValuesAreRejectedWithTheVariableNamed) {
  const std::vector<std::string> bad = {
      R"({"bingo": "https://x.example"})",
      R"({"bing": 7})",
      R"({"bing": "ftp://x.example"})",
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
    EXPECT_TRUE(settings.error().message.starts_with("invalid KOVRA_DISCOVERY_ENDPOINTS: ")) << settings.error().message;
  }
}

}  // namespace
}  // namespace discovery
