// The DoH resolver against two fake JSON DoH services on loopback: attempt order, which
// outcome reaches the caller, answer filtering and malformed bodies.
#include "doh/doh.hpp"

#include <gtest/gtest.h>

#include <map>

#include "../support/fake_http_server.hpp"

namespace discovery {
namespace {

using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using namespace std::chrono_literals;

// The comma expression runs clear_proxy_environment while this file's globals are initialised,
// ahead of any test body. The stored 0 is never read, hence maybe_unused.
[[maybe_unused]] const int kProxyFree = (testing::clear_proxy_environment(), 0);

// The list is pasted in as it stands, so callers pass comma-separated JSON objects without a
// trailing comma.
std::string answers(const std::string& list) { return R"({"Status":0,"Answer":[)" + list + "]}"; }

// A fake DoH service answering per record type; the request log says which were asked.
struct FakeDoh {
  FakeHttpServer server;
  // Keyed by the text after "type=", such as "A" or "AAAA". The handler reads it on each request
  // without a lock, so the tests change it only between resolver calls.
  std::map<std::string, FakeResponse> by_type;

  FakeDoh() {
    // The handler captures this, so a FakeDoh has to stay where it was built: a copied or moved
    // one would still answer from the old object's map.
    server.on("/dns-query", [this](const FakeRequest& r) {
      // Relies on type being the last parameter: "name=example.com&type=AAAA" gives "AAAA", while
      // anything after it would become part of the key.
      auto type = r.query.substr(r.query.rfind("type=") + 5);
      auto it = by_type.find(type);
      // A type without an entry gets a body with no Answer, which the resolver takes as "no
      // addresses" and not as an error.
      return it == by_type.end() ? FakeResponse::json(R"({"Status":3})") : it->second;
    });
  }
  [[nodiscard]] std::string endpoint() const { return server.url("/dns-query"); }
};

class DohResolverTest : public ::testing::Test {
 protected:
  // Two separate servers keep two separate logs, which is how asked() tells the services apart.
  // GoogleTest builds a new fixture for each test, so both start empty.
  FakeDoh primary;
  FakeDoh fallback;

  // An empty fallback_url stands for the fallback fake; a test passes its own URL to put a dead
  // service in that place.
  DohResolver resolver(std::string fallback_url = {}) {
    auto made = DohResolver::create("KovraDiscovery/0.3.0 transport", primary.endpoint(),
                                    fallback_url.empty() ? fallback.endpoint() : fallback_url, 2000ms);
    EXPECT_TRUE(made.has_value());
    return *made;
  }
  // "P:A", "F:AAAA", … in the order the two services were asked.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    // The logs are read one after the other, so P entries come first in the result; it shows the
    // order within each service, not how requests to the two interleaved.
    for (const auto& r : primary.server.requests()) out.push_back("P:" + r.query.substr(r.query.rfind('=') + 1));
    for (const auto& r : fallback.server.requests()) out.push_back("F:" + r.query.substr(r.query.rfind('=') + 1));
    return out;
  }
};

TEST_F(DohResolverTest, SendsTheJsonQuery) {
  primary.by_type["A"] = FakeResponse::json(answers(R"({"name":"x.","type":1,"TTL":60,"data":"1.2.3.4"})"));
  auto result = resolver().resolve("bücher.example");
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(*result, std::vector<std::string>{"1.2.3.4"});
  // The A answer held an address, so neither AAAA nor the fallback is asked.
  ASSERT_EQ(asked(), std::vector<std::string>{"P:A"});
  const FakeRequest r = primary.server.requests()[0];
  // The name goes out as percent-encoded UTF-8 (ü is the bytes C3 BC), not in its xn-- form.
  EXPECT_EQ(r.query, "name=b%C3%BCcher.example&type=A");
  EXPECT_EQ(r.header("Accept"), "application/dns-json");
  EXPECT_EQ(r.header("User-Agent"), "KovraDiscovery/0.3.0 transport");
}

TEST_F(DohResolverTest, AttemptsRunInOrderUntilOneHasAddresses) {
  struct Case {
    const char* name;
    std::map<std::string, FakeResponse> primary, fallback;
    std::vector<std::string> expected;
    std::vector<std::string> asked;
  };
  const auto a = [](const char* list) { return FakeResponse::json(answers(list)); };
  // An attempt that yields no usable address, whether by an error, an unreadable body or skipped
  // records, leads to the next: primary A, primary AAAA, fallback A, fallback AAAA. In the fourth
  // case the address comes from a type 1 record in an AAAA reply, so the record type need not
  // match the question. The last case is a success with an empty list, because its final attempt
  // was empty and did not fail.
  const std::vector<Case> cases = {
      {"ipv6 only", {{"AAAA", a(R"({"type":28,"data":"2001:DB8::1"})")}}, {}, {"2001:db8::1"}, {"P:A", "P:AAAA"}},
      {"cname skipped", {{"A", a(R"({"type":5,"data":"alias.example."},{"type":1,"data":"10.0.0.1"},{"type":1,"data":"10.0.0.2"})")}},
       {}, {"10.0.0.1", "10.0.0.2"}, {"P:A"}},
      {"host name in an A record skipped", {{"A", a(R"({"type":1,"data":"host.example."})")}},
       {{"A", a(R"({"type":1,"data":"192.0.2.7"})")}}, {"192.0.2.7"}, {"P:A", "P:AAAA", "F:A"}},
      {"primary errors then fallback AAAA",
       {{"A", FakeResponse::text(503, "busy")}, {"AAAA", FakeResponse::text(200, "not json")}},
       {{"AAAA", a(R"({"type":1,"data":"198.51.100.1"})")}}, {"198.51.100.1"}, {"P:A", "P:AAAA", "F:A", "F:AAAA"}},
      {"nothing anywhere", {}, {}, {}, {"P:A", "P:AAAA", "F:A", "F:AAAA"}},
  };
  for (const Case& c : cases) {
    // The servers outlive a single case, so their logs are emptied and their maps replaced;
    // otherwise asked() would include the requests of earlier cases.
    primary.server.clear_requests();
    fallback.server.clear_requests();
    primary.by_type = c.primary;
    fallback.by_type = c.fallback;
    auto result = resolver().resolve("example.com");
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().describe();
    EXPECT_EQ(*result, c.expected) << c.name;
    EXPECT_EQ(asked(), c.asked) << c.name;
  }
}

TEST_F(DohResolverTest, OnlyTheLastAttemptsErrorReachesTheCaller) {
  primary.by_type["A"] = FakeResponse::text(429, "slow down");
  primary.by_type["AAAA"] = FakeResponse::text(429, "slow down");
  FakeHttpServer gone;
  // The URL is taken while the server is up; once it is stopped, connections to that port are
  // refused.
  const std::string unreachable = gone.url("/dns-query");
  gone.stop();

  auto result = resolver(unreachable).resolve("example.com");
  ASSERT_FALSE(result.has_value());
  // The URL in the message ends in type=AAAA on the fallback, which identifies the fourth attempt;
  // the primary's two 429 replies leave no trace.
  EXPECT_EQ(result.error().message,
            "error sending request for url (" + unreachable + "?name=example.com&type=AAAA): connection refused");

  // resolve_via puts one question to one endpoint, so the 429 that resolve passed over is visible
  // here.
  auto status = resolver().resolve_via(primary.endpoint(), "example.com", "A");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "DoH resolver " + primary.endpoint() + " returned HTTP 429 Too Many Requests");

  // The fallback's A query has no entry and ends empty without error, yet the malformed AAAA reply
  // after it decides the outcome. Comparing with parse_doh_answers keeps the parser's wording out
  // of this test.
  fallback.by_type["AAAA"] = FakeResponse::json(R"({"Answer":{}})");
  auto invalid = resolver().resolve("example.com");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message, parse_doh_answers(R"({"Answer":{}})").error().message);
}

TEST_F(DohResolverTest, OversizedAnswerIsRefused) {
  std::string many;
  // One block is 1000 records of 28 bytes, 28,000 in all, so the 1,500,000 byte limit is reached
  // only because the body goes on past it.
  for (int i = 0; i < 1000; ++i) many += R"({"type":1,"data":"1.2.3.4"},)";
  primary.by_type["A"] = FakeResponse::endless(many);
  auto result = resolver().resolve_via(primary.endpoint(), "example.com", "A");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Response exceeded 1500000 byte limit");
}

TEST(ParseDohAnswers, TypeRules) {
  struct Case {
    const char* body;
    std::optional<std::vector<std::string>> expected;  // nullopt: the body is invalid
  };
  using V = std::vector<std::string>;
  for (const Case& c : std::initializer_list<Case>{
           {R"({})", V{}},
           {R"({"Status":3,"Answer":[]})", V{}},
           {R"({"Answer":[{"type":1,"data":"1.2.3.4"},{"type":28,"data":"::ffff:1.2.3.4"}]})",
            V{"1.2.3.4", "::ffff:1.2.3.4"}},
           {R"({"Answer":[{"type":1,"data":"2001:db8::5"}]})", V{"2001:db8::5"}},  // family not checked
           {R"({"Answer":[{"data":"1.2.3.4"},{"type":16,"data":"1.2.3.4"}]})", V{}},
           {R"({"Answer":[{"type":1,"data":"01.2.3.4"},{"type":1,"data":" 1.2.3.4"},{"type":1}]})", V{}},
           {R"({"Answer":{}})", std::nullopt},
           {R"({"Answer":null})", std::nullopt},
           {R"({"Answer":[1]})", std::nullopt},
           {R"({"Answer":[{"type":-1,"data":"1.2.3.4"}]})", std::nullopt},
           {R"({"Answer":[{"type":1.5,"data":"1.2.3.4"}]})", std::nullopt},
           {R"({"Answer":[{"type":"1","data":"1.2.3.4"}]})", std::nullopt},
           {R"({"Answer":[{"type":4294967296,"data":"1.2.3.4"}]})", std::nullopt},
           {R"({"Answer":[{"type":1,"data":"1.2.3.4"},{"type":1,"data":7}]})", std::nullopt},
           {R"([])", std::nullopt},
           {"not json", std::nullopt},
       }) {
    auto result = parse_doh_answers(c.body);
    // An empty vector still counts as expected here: it means a valid body without usable
    // addresses.
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error().message;
      EXPECT_EQ(*result, *c.expected) << c.body;
    } else {
      ASSERT_FALSE(result.has_value()) << c.body;
      EXPECT_FALSE(result.error().message.empty());
    }
  }
}

TEST(DohResolver, HostsOfTheEndpoints) {
  auto resolver = DohResolver::create("UA", "https://cloudflare-dns.com/dns-query", "https://DNS.Google:8443/dns-query");
  ASSERT_TRUE(resolver.has_value());
  // The hosts come back without scheme, port or path and in lower case: "DNS.Google:8443" becomes
  // "dns.google".
  EXPECT_EQ(resolver->primary_host(), "cloudflare-dns.com");
  EXPECT_EQ(resolver->fallback_host(), "dns.google");
}

}  // namespace
}  // namespace discovery
