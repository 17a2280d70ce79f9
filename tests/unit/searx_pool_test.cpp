#include "providers/searx_pool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "magnet/magnet_cache.hpp"

namespace discovery {
namespace {

class SearxPool : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KOVRA_DISCOVERY_SEARXNG_URLS");
    unsetenv("KOVRA_DISCOVERY_SEARXNG_URL");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(SearxPool, EndpointListParsing) {
  EXPECT_EQ(parse_endpoint_list("https://a.example/, http://b.example , ftp://c.example,https://a.example,,"),
            (std::vector<std::string>{"https://a.example", "http://b.example"}));
  EXPECT_TRUE(parse_endpoint_list("HTTPS://upper.example").empty());
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "https://e" + std::to_string(i) + ".example,";
  auto eight = parse_endpoint_list(ten);
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(eight.back(), "https://e7.example");
}

TEST_F(SearxPool, ResolutionOrder) {
  EXPECT_EQ(resolve_searx_endpoints(std::nullopt), builtin_searx_endpoints());
  EXPECT_EQ(builtin_searx_endpoints().size(), 6u);
  setenv("KOVRA_DISCOVERY_SEARXNG_URLS", "ftp://bad, HTTP://bad", 1);
  setenv("KOVRA_DISCOVERY_SEARXNG_URL", "https://single.example/", 1);
  EXPECT_EQ(resolve_searx_endpoints(std::nullopt), std::vector<std::string>{"https://single.example"});
  setenv("KOVRA_DISCOVERY_SEARXNG_URLS", "https://first.example", 1);
  EXPECT_EQ(resolve_searx_endpoints(std::nullopt), std::vector<std::string>{"https://first.example"});
  EXPECT_EQ(resolve_searx_endpoints(" https://override.example/// "),
            std::vector<std::string>{"https://override.example"});
  EXPECT_EQ(resolve_searx_endpoints("   "), std::vector<std::string>{"https://first.example"});
  EXPECT_EQ(resolve_searx_endpoints("///"), std::vector<std::string>{""});
}

TEST_F(SearxPool, VariablesThatAreNotUtf8CountAsAbsent) {
  setenv("KOVRA_DISCOVERY_SEARXNG_URLS", "https://latin1-\xe9.example", 1);
  setenv("KOVRA_DISCOVERY_SEARXNG_URL", "https://single.example", 1);
  EXPECT_EQ(resolve_searx_endpoints(std::nullopt), std::vector<std::string>{"https://single.example"});
  setenv("KOVRA_DISCOVERY_SEARXNG_URL", "https://a.example,https://b\xff.example", 1);
  EXPECT_EQ(resolve_searx_endpoints(std::nullopt), builtin_searx_endpoints());
  // Valid UTF-8 beyond ASCII is text like any other.
  setenv("KOVRA_DISCOVERY_SEARXNG_URLS", "https://caf\xc3\xa9.example", 1);
  EXPECT_EQ(resolve_searx_endpoints(std::nullopt), std::vector<std::string>{"https://caf\xc3\xa9.example"});
}

TEST_F(SearxPool, HealthRankingAndMarks) {
  const std::string good = "https://good.example", fresh = "https://fresh.example", bad = "https://bad.example";
  for (int i = 0; i < 3; ++i) mark_endpoint_success(good);
  EXPECT_EQ(rank_endpoints({fresh, good}), (std::vector<std::string>{good, fresh}));  // 5 vs 0

  const std::uint64_t before = unix_now();
  mark_endpoint_failure(good, "searx endpoint returned HTTP 429 Too Many Requests");  // 6-1-20 = -15
  auto health = endpoint_health_snapshot().at(good);
  EXPECT_GE(health.cooldown_until, before + 120);
  EXPECT_LE(health.cooldown_until, unix_now() + 120);
  EXPECT_EQ(rank_endpoints({good, fresh}), (std::vector<std::string>{fresh, good}));

  mark_endpoint_failure(bad, "connection refused");
  health = endpoint_health_snapshot().at(bad);
  EXPECT_GE(health.cooldown_until, before + 30);
  EXPECT_LE(health.cooldown_until, unix_now() + 30);
  EXPECT_EQ(health.last_error, "connection refused");

  mark_endpoint_success(bad);
  health = endpoint_health_snapshot().at(bad);
  EXPECT_EQ(health.cooldown_until, 0u);
  EXPECT_FALSE(health.last_error);
  EXPECT_EQ(health.failures, 1u);
  EXPECT_EQ(health.successes, 1u);
}

}  // namespace
}  // namespace discovery
