// The live probe: outcomes of real HTTP answers, time-outs per target and for the whole
// probe, and the two report forms.
#include "status/probe.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "../support/fake_http_server.hpp"
#include "common/version.hpp"
#include "providers/registry.hpp"
#include "providers/searx_pool.hpp"
#include "state.hpp"

namespace discovery {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeResponse;

// A loopback port nobody listens on: bound once to learn a free number, then closed.
int unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so bind lets the kernel pick a free one; getsockname then writes the
  // picked number back into this struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the room available and overwrites it with the length used, so it
  // must hold the full size beforehand.
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The struct keeps the number after the socket is closed; it is stored in network byte order,
  // hence the conversion.
  return ntohs(address.sin_port);
}

// Counts "<li>" items, like a parser counting results.
std::size_t count_items(std::string_view body) {
  std::size_t n = 0;
  // Going on from the next character misses nothing, since "<li>" cannot overlap itself.
  // "<li>a</li><li>b</li>" counts 2, closing tags do not match because of their slash, and an
  // empty body counts 0.
  for (auto at = body.find("<li>"); at != std::string_view::npos; at = body.find("<li>", at + 1)) ++n;
  return n;
}

// Each path serves one canned answer, and count_items stands in for an engine's parser. With
// status 200 its count separates "ok" from "error no results", unless the body is a challenge
// page.
TEST(Probe, HttpAnswersBecomeOutcomes) {
  FakeHttpServer server;
  server.on("/results", FakeResponse::text(200, "<ul><li>a</li><li>b</li></ul>", "text/html"));
  server.on("/empty", FakeResponse::text(200, "<p>Nothing matched.</p>", "text/html"));
  // This page has no "<li>" either, so by its count alone it would read as "error no results"; the
  // expected "blocked" needs the challenge to be recognised under status 200.
  server.on("/challenge", FakeResponse::text(200, "<title>Just a moment...</title>", "text/html"));
  // The marker sits in a script here and the status is an error, yet the row must say "blocked"
  // and not "http 403".
  server.on("/challenge403", FakeResponse::text(403, "<script>window._cf_chl_opt={}</script>", "text/html"));
  server.on("/limited", FakeResponse::text(429, "slow down", "text/plain"));
  server.on("/broken", FakeResponse::text(503, "down for maintenance", "text/plain"));

  net::ClientConfig config;
  config.user_agent = module_user_agent("probe");
  config.timeout = 5s;
  const struct {
    const char* path;
    std::string outcome;
  } cases[] = {
      {"/results", "ok"},     {"/empty", "error no results"}, {"/challenge", "blocked"},
      {"/challenge403", "blocked"}, {"/limited", "blocked"},  {"/broken", "http 503"},
  };
  for (const auto& c : cases) {
    net::Request request;
    request.url = server.url(c.path);
    const ProbeOutcome outcome = probe_http(config, request, count_items);
    EXPECT_EQ(outcome.text(), c.outcome) << c.path;
    // Of the six cases only "/results" is ok, and its two list items give the 2.
    if (outcome.kind == ProbeOutcome::Kind::Ok) EXPECT_EQ(outcome.results, 2u);
  }

  // Nobody listening: the client's own error, on one line.
  const std::string refused = "http://127.0.0.1:" + std::to_string(unused_port()) + "/";
  net::Request request;
  request.url = refused;
  const ProbeOutcome outcome = probe_http(config, request, count_items);
  EXPECT_EQ(outcome.kind, ProbeOutcome::Kind::Error);
  EXPECT_TRUE(outcome.text().starts_with("error ")) << outcome.text();
  // The text report gives each row one line, so a line break inside an error would split the row.
  EXPECT_EQ(outcome.text().find('\n'), std::string::npos);
}

// Only the name, the limit and the work matter to the time-out test; kind, address and route are
// fixed fillers.
ProbeTarget target(std::string service, std::chrono::milliseconds timeout,
                   std::function<ProbeOutcome(const net::CancelToken&)> run) {
  return ProbeTarget{"web", std::move(service), "https://example.test/", "clearnet", timeout, std::move(run)};
}

// Works until cancelled, like a request to a server that never answers.
ProbeOutcome hang(const net::CancelToken& cancel) {
  while (!cancel.cancelled()) std::this_thread::sleep_for(2ms);
  // This must not show up in a report: the rows of hanging targets are expected to say "timeout",
  // not "error cancelled".
  return ProbeOutcome::failed("cancelled");
}

TEST(Probe, EachTargetHasItsOwnTimeOutAndTheProbeACap) {
  // Shared ownership, because the work may still be running when run_probe returns; the copy held
  // by the lambda keeps the flag alive even if this test has already ended.
  auto cancelled_seen = std::make_shared<std::atomic<bool>>(false);
  std::vector<ProbeTarget> targets;
  targets.push_back(target("fast", 5s, [](const net::CancelToken&) { return ProbeOutcome::ok(3); }));
  targets.push_back(target("short-limit", 100ms, [cancelled_seen](const net::CancelToken& cancel) {
    auto outcome = hang(cancel);
    // Reached only once hang has returned, so a true flag proves that the token of this target was
    // cancelled.
    cancelled_seen->store(true);
    return outcome;
  }));
  // Its own limit lies far beyond the 400 ms given to run_probe, so only the cap can end it.
  targets.push_back(target("capped", 60s, hang));

  const auto start = std::chrono::steady_clock::now();
  const auto rows = run_probe(std::move(targets), 400ms);
  const auto took = std::chrono::steady_clock::now() - start;

  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].service, "fast");
  EXPECT_EQ(rows[0].outcome.text(), "ok");
  EXPECT_EQ(rows[1].outcome.text(), "timeout");
  // An exact comparison works because a timed-out row reports the limit that applied, not the time
  // measured: 100 for its own limit, 400 for the cap.
  EXPECT_EQ(rows[1].millis, 100u);
  EXPECT_EQ(rows[2].outcome.text(), "timeout");
  EXPECT_EQ(rows[2].millis, 400u);
  // The cap ends the probe, not the 60-second limit of one target.
  EXPECT_LT(took, 10s);
  // The cancelled work may finish after run_probe has returned, so the flag is polled, up to 500
  // times with 2 ms between, before it is checked.
  for (int i = 0; i < 500 && !cancelled_seen->load(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(cancelled_seen->load()) << "a timed-out target's work is cancelled";
}

TEST(Probe, TextAndJsonReports) {
  // One row for each kind of outcome, in three groups. The longest service and the longest address
  // stand in different groups, which shows that column widths are shared by the whole report.
  std::vector<ProbeRow> rows = {
      {"web", "duckduckgo-lite", "https://lite.example/lite/", "clearnet", ProbeOutcome::ok(10), 412},
      {"web", "brave", "https://search.example/search", "clearnet", ProbeOutcome::blocked(), 95},
      {"doh", "doh-primary", "https://dns.example/dns-query", "clearnet", ProbeOutcome::http(503), 20},
      {"torrent", "1337x", "https://x.example/search/test/1/", "proxy", ProbeOutcome::failed("refused"), 3},
      {"torrent", "nyaa", "https://nyaa.example/?q=test", "clearnet", ProbeOutcome::timeout(), 6000},
  };
  // Each column is as wide as its longest cell plus two spaces: the longest address has 32
  // characters, so the 26 of the first one are followed by 8 spaces. In the total, http 503,
  // refused and timeout make up the 3 failed.
  EXPECT_EQ(render_probe_text(rows),
            "web\n"
            "  duckduckgo-lite  https://lite.example/lite/        clearnet  ok (10 results)  412 ms\n"
            "  brave            https://search.example/search     clearnet  blocked          95 ms\n"
            "\n"
            "doh\n"
            "  doh-primary      https://dns.example/dns-query     clearnet  http 503         20 ms\n"
            "\n"
            "torrent\n"
            "  1337x            https://x.example/search/test/1/  proxy     error refused    3 ms\n"
            "  nyaa             https://nyaa.example/?q=test      clearnet  timeout          6000 ms\n"
            "\n"
            "1 ok, 1 blocked, 3 failed of 5\n");

  const auto json = nlohmann::json::parse(render_probe_json(rows));
  ASSERT_EQ(json.size(), 5u);
  // Whole objects are compared, so a surplus key fails too. The count has its own key here, while
  // the text form puts it in brackets after "ok".
  EXPECT_EQ(json[0], nlohmann::json::parse(R"({"kind":"web","service":"duckduckgo-lite",
      "address":"https://lite.example/lite/","route":"clearnet","outcome":"ok","results":10,"time_ms":412})"));
  EXPECT_FALSE(json[1].contains("results"));
  EXPECT_EQ(json[2]["outcome"], "http 503");
  EXPECT_EQ(json[3]["outcome"], "error refused");
  EXPECT_EQ(json[4]["outcome"], "timeout");
}

// The rows of a probe, in report order: the engines' rows (web first, then the SearXNG
// instances), then DNS-over-HTTPS and the torrent APIs, each under its search time-out
// and at the address a search would ask. Rows of engines not named here must only be
// there and stand with their kind.
TEST(Probe, TargetsInReportOrderWithTheirAddressesAndTimeOuts) {
  auto client = net::HttpClient::create(net::ClientConfig{.user_agent = module_user_agent("transport")});
  ASSERT_TRUE(client.has_value());
  auto doh = DohResolver::create(module_user_agent("transport"), "https://doh.example/dns-query",
                                 "https://doh2.example/dns-query");
  ASSERT_TRUE(doh.has_value());
  // The two overrides also pin how addresses are shown: the query "?x=1" is dropped from the brave
  // row, and the nyaa address without a path gains a "/".
  auto settings = Settings::from_value(R"({"brave": "http://127.0.0.1:9/brave?x=1", "nyaa": "http://127.0.0.1:9"})");
  ASSERT_TRUE(settings.has_value());
  // The ordinary client doubles as the Tor client, so the onion row appears without Tor running;
  // the test never calls a target's run.
  DiscoveryState state{*settings,
                       TransportLayer{.clearnet_client = *client, .tor_client = *client, .tor_available = true},
                       std::move(*doh), nullptr, {}};

  // The comparable part of a ProbeTarget: its run is a std::function, which has no equality
  // between two functions, so rows_of checks separately that it is set.
  struct Row {
    std::string kind, service, address, route;
    long long timeout_ms;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> expected = {
      {"web", "duckduckgo-lite", "https://lite.duckduckgo.com/lite/", "clearnet", 6000},
      {"web", "duckduckgo-html", "https://duckduckgo.com/html/", "clearnet", 6000},
      {"web", "brave", "http://127.0.0.1:9/brave", "clearnet", 6000},
      {"web", "bing", "https://www.bing.com/search", "clearnet", 6000},
  };
  for (const char* region : {"US", "GB", "IT", "DE", "ES", "JP"}) {
    expected.push_back({"web", std::string("google-news:") + region, "https://news.google.com/rss/search", "clearnet",
                        6000});
  }
  expected.push_back({"web", "wikipedia", "https://en.wikipedia.org/w/api.php", "clearnet", 6000});
  expected.push_back({"web", "ahmia", "https://ahmia.fi/search/", "clearnet", 6000});
  // Both ahmia rows carry the same service name and differ in address and route. The settings
  // above do not override the onion address, so the default is expected.
  expected.push_back({"web", "ahmia", Settings{}.endpoint("ahmia_onion"), "tor", 6000});
  for (const auto& instance : resolve_searx_endpoints(std::nullopt)) {
    expected.push_back({"searxng", "searxng", instance + "/search", "clearnet", 8000});
  }
  expected.push_back({"doh", "doh-primary", "https://cloudflare-dns.com/dns-query", "clearnet", 5000});
  expected.push_back({"doh", "doh-fallback", "https://dns.google/dns-query", "clearnet", 5000});
  expected.push_back({"torrent", "nyaa", "http://127.0.0.1:9/", "clearnet", 6000});
  expected.push_back({"torrent", "archive", "https://archive.org/advancedsearch.php", "clearnet", 6000});

  // Rows are picked by service name alone, so a known engine with a wrong address, route or
  // time-out is kept and fails the comparison, while an engine not listed is passed over.
  auto rows_of = [&](const std::vector<ProbeTarget>& targets) {
    std::vector<Row> known;
    std::vector<std::string> kinds;
    for (const auto& target : targets) {
      EXPECT_TRUE(target.run) << target.service;
      // A kind is noted only when it differs from the row before. A kind that came back later, as
      // in web, searxng, web, would be noted twice and fail the check below.
      if (kinds.empty() || kinds.back() != target.kind) kinds.push_back(target.kind);
      Row row{target.kind, target.service, target.address, target.route, target.timeout.count()};
      if (std::ranges::any_of(expected, [&](const Row& e) { return e.service == row.service; })) {
        known.push_back(std::move(row));
      }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"web", "searxng", "doh", "torrent"}));
    return known;
  };
  // One row per probe request of every registered engine, four of the program's own.
  providers::SearchContext context{std::make_shared<const Settings>(state.settings),
                                   std::make_shared<const TransportLayer>(state.transport), std::nullopt, false};
  // Counted from the registry itself, so a newly registered engine does not break the total.
  std::size_t engine_rows = 0;
  for (const providers::WebProvider* engine : providers::web_providers()) {
    const std::size_t rows = engine->probe(context, "rust").size();
    EXPECT_GT(rows, 0u) << engine->report_name;
    engine_rows += rows;
  }

  const auto targets = probe_targets(state, "rust");
  // The four are the two doh rows and the two torrent rows.
  EXPECT_EQ(targets.size(), engine_rows + 4);
  EXPECT_EQ(rows_of(targets), expected);

  // Without Tor there is no onion row.
  state.transport = TransportLayer{.clearnet_client = *client};
  const auto without_tor = probe_targets(state, "rust");
  // Exactly one row fewer: losing Tor must not remove the clearnet ahmia row or any other.
  EXPECT_EQ(without_tor.size(), targets.size() - 1);
  EXPECT_TRUE(std::none_of(without_tor.begin(), without_tor.end(),
                           [](const ProbeTarget& t) { return t.route == "tor"; }));
}

}  // namespace
}  // namespace discovery
